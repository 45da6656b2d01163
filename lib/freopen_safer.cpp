/*
 * Plugs the closed standard descriptors below the stream's own, runs freopen, then closes the
 * plugs again, so the process keeps the same descriptors closed as before.
 */
#include "lib/freopen_safer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lorp {

namespace {

// Occupy the closed descriptor fd with /dev/null, so that freopen cannot
// choose it.
bool
protect_fd (int fd)
{
  int value = open ("/dev/null", O_RDONLY);
  if (value != fd)
    {
      if (0 <= value)
        {
          close (value);
          errno = EBADF;
        }
      return false;
    }
  return true;
}

}  // namespace

FILE *
freopen_safer (const char *name, const char *mode, FILE *f)
{
  bool protect_in = false;
  bool protect_out = false;
  bool protect_err = false;
  int saved_errno;

  // Falling through tests each standard descriptor below f's own: for 1 only 0, for 5 all three.
  // dup2 of a number onto itself fails if it is closed.
  switch (fileno (f))
    {
    default:
      if (dup2 (STDERR_FILENO, STDERR_FILENO) != STDERR_FILENO)
        protect_err = true;
      [[fallthrough]];
    case STDERR_FILENO:
      if (dup2 (STDOUT_FILENO, STDOUT_FILENO) != STDOUT_FILENO)
        protect_out = true;
      [[fallthrough]];
    case STDOUT_FILENO:
      if (dup2 (STDIN_FILENO, STDIN_FILENO) != STDIN_FILENO)
        protect_in = true;
      [[fallthrough]];
    case STDIN_FILENO:
      break;
    }

  // Lowest first, because open takes the lowest free number: with 0 and 1 both closed, trying 1
  // first would yield 0 and fail.
  if (protect_in && !protect_fd (STDIN_FILENO))
    f = nullptr;
  else if (protect_out && !protect_fd (STDOUT_FILENO))
    f = nullptr;
  else if (protect_err && !protect_fd (STDERR_FILENO))
    f = nullptr;
  else
    f = freopen (name, mode, f);

  saved_errno = errno;
  if (protect_err)
    close (STDERR_FILENO);
  if (protect_out)
    close (STDOUT_FILENO);
  if (protect_in)
    close (STDIN_FILENO);
  if (!f)
    errno = saved_errno;
  return f;
}

}  // namespace lorp
