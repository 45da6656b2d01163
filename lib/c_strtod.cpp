#include "lib/c_strtod.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace lorp {

double
c_strtod (const char *nptr, char **endptr)
{
  // setlocale's result may be overwritten by the next call: keep a copy.
  char *saved_locale = nullptr;
  const char *current = setlocale (LC_NUMERIC, nullptr);
  if (current)
    {
      saved_locale = strdup (current);
      if (!saved_locale)
        {
          if (endptr)
            *endptr = const_cast<char *> (nptr);
          return 0;
        }
      setlocale (LC_NUMERIC, "C");
    }

  const double r = strtod (nptr, endptr);

  if (saved_locale)
    {
      // The caller must see the conversion's errno, not the locale calls'.
      const int saved_errno = errno;
      setlocale (LC_NUMERIC, saved_locale);
      free (saved_locale);
      errno = saved_errno;
    }

  return r;
}

}  // namespace lorp
