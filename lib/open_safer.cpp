/*
 * Opens the file and passes the result through fd_safer, so a failed open's -1 and errno reach the
 * caller unchanged.
 */
#include "lib/open_safer.hpp"

#include <cstdarg>
#include <fcntl.h>

#include "lib/fd_safer.hpp"

namespace lorp {

int
open_safer (const char *file, int flags, ...)
{
  mode_t mode = 0;
  if (flags & O_CREAT)
    {
      va_list ap;
      va_start (ap, flags);
      mode = va_arg (ap, int);
      va_end (ap);
    }
  return fd_safer (open (file, flags, mode));
}

}  // namespace lorp
