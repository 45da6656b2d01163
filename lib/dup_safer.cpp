/*
 * Leaves fd itself open, and returns -1 with fcntl's errno on failure.
 */
#include "lib/dup_safer.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace lorp {

int
dup_safer (int fd)
{
  return fcntl (fd, F_DUPFD, STDERR_FILENO + 1);
}

}  // namespace lorp
