#include "lib/close_stream.hpp"

#include <cerrno>
#include <stdio_ext.h>

namespace lorp {

int
close_stream (FILE *stream)
{
  const bool some_pending = (__fpending (stream) != 0);
  const bool prev_fail = (ferror (stream) != 0);
  const bool fclose_fail = (fclose (stream) != 0);

  // A stream whose descriptor was closed before anything was written to it
  // is no failure: running with standard output closed and silent is fine.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF)))
    {
      if (!fclose_fail)
        errno = 0;
      return EOF;
    }
  return 0;
}

}  // namespace lorp
