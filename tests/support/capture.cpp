// In-process capture of standard output and error, and the temporary files
// that every capture writes to.
#include "tests/support/capture.hpp"

#include "tests/support/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace lorp_test {

namespace {

[[noreturn]] void
fail (const char *what)
{
  throw std::runtime_error (std::string (what) + ": " + strerror (errno));
}

// Moves a standard descriptor aside and puts it back, even when the body
// throws (a failed ASSERT inside it, for instance).
class Redirect
{
public:
  Redirect (int target, int fd) : target_ (target), saved_ (dup (target))
  {
    if (saved_ < 0 || dup2 (fd, target) < 0)
      fail ("dup2");
  }
  ~Redirect ()
  {
    dup2 (saved_, target_);
    close (saved_);
  }
  Redirect (const Redirect &) = delete;
  Redirect &operator= (const Redirect &) = delete;

private:
  int target_;
  int saved_;
};

}  // namespace

Capture_files
open_capture_files ()
{
  fflush (stdout);
  fflush (stderr);
  Capture_files files;
  files.out = unlinked_temp_fd ();
  files.err = unlinked_temp_fd ();
  return files;
}

Captured
read_capture_files (Capture_files files)
{
  Captured c{fd_contents (files.out), fd_contents (files.err)};
  close (files.out);
  close (files.err);
  return c;
}

Captured
capture_output (const std::function<void ()> &body)
{
  const Capture_files files = open_capture_files ();
  {
    Redirect r1 (STDOUT_FILENO, files.out);
    Redirect r2 (STDERR_FILENO, files.err);
    struct Flush
    {
      ~Flush ()
      {
        fflush (stdout);
        fflush (stderr);
      }
    } flush;
    body ();
  }
  return read_capture_files (files);
}

void
with_stdin (int fd, const std::function<void ()> &body)
{
  Redirect r (STDIN_FILENO, fd);
  body ();
}

}  // namespace lorp_test
