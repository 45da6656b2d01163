#include "lib/xstrtod.hpp"

#include <cerrno>

namespace lorp {

bool
xstrtod (const char *str, const char **ptr, double *result,
         double (*convert) (const char *, char **))
{
  bool ok = true;
  char *terminator;

  errno = 0;
  const double val = convert (str, &terminator);

  // Without an end pointer the caller wants the whole text to be a number.
  if (terminator == str || (ptr == nullptr && *terminator != '\0'))
    ok = false;
  // Underflow to zero is harmless for an interval; overflow is not.
  else if (val != 0 && errno == ERANGE)
    ok = false;

  if (ptr != nullptr)
    *ptr = terminator;

  *result = val;
  return ok;
}

}  // namespace lorp
