#include "lib/posixver.hpp"

#include <climits>
#include <cstdlib>

#include "config.hpp"

namespace lorp {

int
posix2_version ()
{
  long v = DEFAULT_POSIX2_VERSION;
  const char *s = getenv ("_POSIX2_VERSION");

  // Only a text that is a number and nothing else overrides the default.
  if (s && *s)
    {
      char *e;
      const long i = strtol (s, &e, 10);
      if (!*e)
        v = i;
    }

  return v < INT_MIN ? INT_MIN : v < INT_MAX ? static_cast<int> (v) : INT_MAX;
}

}  // namespace lorp
