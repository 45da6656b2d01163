/*
 * Wraps read() in a loop that hides interruptions by signals and retries an oversized request with
 * a smaller count.
 */
#include "lib/safe_read.hpp"

#include <cerrno>
#include <unistd.h>

namespace lorp {

std::size_t
safe_read (int fd, void *buf, std::size_t count)
{
  // An EINVAL retry happens at most once, since count then equals BUGGY_READ_MAXIMUM and no longer
  // exceeds it.
  for (;;)
    {
      ssize_t result = read (fd, buf, count);
      if (result >= 0)
        return result;
      else if (errno == EINTR)
        continue;
      else if (errno == EINVAL && BUGGY_READ_MAXIMUM < count)
        count = BUGGY_READ_MAXIMUM;
      else
        return SAFE_READ_FAILED;
    }
}

}  // namespace lorp
