// The kernel moves the data from file to file, or through a pipe's pages,
// without a copy into this process and out again.  Every decision about
// the end of input, EAGAIN and errors stays with the plain read and write
// loop: this code only ever gives up and lets that loop go on.  The one
// exception is the flush of stdio's buffer before the first call: output
// lost there ends the run, as for any write.
#include "src/output/zero_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "src/output/primitives.hpp"

namespace lorp {

namespace {

enum class Call
{
  copy_file_range,
  splice,
  sendfile
};

// The largest request of one call.  copy_file_range may let the file
// system share or copy whole ranges at once, so it gets a large one;
// splice and sendfile move the data through a pipe's buffer, and requests
// far beyond that buffer made sendfile into a pipe measurably slower.
std::size_t
request_limit (Call call)
{
  return call == Call::copy_file_range ? std::size_t (1) << 30
                                       : std::size_t (1) << 20;
}

ssize_t
transfer (Call call, int fd, std::size_t n)
{
  switch (call)
    {
    case Call::copy_file_range:
      return copy_file_range (fd, nullptr, STDOUT_FILENO, nullptr, n, 0);
    case Call::splice:
      return splice (fd, nullptr, STDOUT_FILENO, nullptr, n, 0);
    case Call::sendfile:
      return sendfile (STDOUT_FILENO, fd, nullptr, n);
    }
  return -1;
}

// The errors by which a call says that it cannot serve these two files
// (or this kernel): another call may.
bool
does_not_apply (int e)
{
  return e == EINVAL || e == EXDEV || e == ENOSYS || e == EBADF
         || e == EOPNOTSUPP || e == ESPIPE || e == ETXTBSY;
}

}  // namespace

std::uintmax_t
zero_copy_to_stdout (int fd, std::uintmax_t n_bytes)
{
  // A stream that has already failed is left to the plain path, so that
  // its failure is reported exactly as it would have been.
  if (ferror (stdout))
    return 0;
  // Lost output is fatal as soon as it is seen, as for any write.
  if (fflush (stdout) != 0)
    {
      const int e = errno;
      error (EXIT_FAILURE, e, _("write error"));
    }

  struct stat in, out;
  if (fstat (fd, &in) != 0 || fstat (STDOUT_FILENO, &out) != 0)
    return 0;
  const int out_flags = fcntl (STDOUT_FILENO, F_GETFL);
  if (out_flags < 0)
    return 0;
  const bool in_pipe = S_ISFIFO (in.st_mode);
  const bool out_pipe = S_ISFIFO (out.st_mode);
  // None of the calls writes to a file opened for appending (a pipe does
  // not care).
  if ((out_flags & O_APPEND) && !out_pipe)
    return 0;

  // The calls that may apply, the most direct first.  splice needs a pipe
  // on one side; sendfile reads from anything but a pipe.
  Call calls[3];
  int n_calls = 0;
  if (S_ISREG (in.st_mode) && S_ISREG (out.st_mode))
    calls[n_calls++] = Call::copy_file_range;
  if (in_pipe || out_pipe)
    calls[n_calls++] = Call::splice;
  if (!in_pipe)
    calls[n_calls++] = Call::sendfile;

  std::uintmax_t copied = 0;
  for (int i = 0; i < n_calls; i++)
    for (;;)
      {
        const std::size_t limit = request_limit (calls[i]);
        const std::size_t n
          = (n_bytes == DUMP_TO_END
               ? limit
               : std::min<std::uintmax_t> (n_bytes - copied, limit));
        if (n == 0)
          return copied;
        const ssize_t moved = transfer (calls[i], fd, n);
        if (moved > 0)
          {
            copied += moved;
            continue;
          }
        if (moved < 0 && errno == EINTR)
          continue;
        if (moved < 0 && does_not_apply (errno))
          break;
        // End of input, EAGAIN or a failure on either side: the plain
        // loop's next read and write find it again and tell them apart.
        return copied;
      }
  return copied;
}

}  // namespace lorp
