/*
 * Swaps a descriptor from 0 to 2 for a higher duplicate; others, including -1, pass through.
 */
#include "lib/fd_safer.hpp"

#include <cerrno>
#include <unistd.h>

#include "lib/dup_safer.hpp"

namespace lorp {

int
fd_safer (int fd)
{
  if (STDIN_FILENO <= fd && fd <= STDERR_FILENO)
    {
      int f = dup_safer (fd);
      // close may overwrite the errno of a failed dup_safer.
      int e = errno;
      close (fd);
      errno = e;
      fd = f;
    }
  return fd;
}

}  // namespace lorp
