#include "tests/support/capture.hpp"

#include "tests/support/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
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

Captured
capture_output (const std::function<void ()> &body)
{
  int out = unlinked_temp_fd ();
  int err = unlinked_temp_fd ();
  fflush (stdout);
  fflush (stderr);
  {
    Redirect r1 (STDOUT_FILENO, out);
    Redirect r2 (STDERR_FILENO, err);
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
  Captured c{fd_contents (out), fd_contents (err)};
  close (out);
  close (err);
  return c;
}

Forked
run_forked (const std::function<void ()> &body)
{
  int out = unlinked_temp_fd ();
  int err = unlinked_temp_fd ();
  fflush (stdout);
  fflush (stderr);
  pid_t pid = fork ();
  if (pid < 0)
    fail ("fork");
  if (pid == 0)
    {
      dup2 (out, STDOUT_FILENO);
      dup2 (err, STDERR_FILENO);
      body ();
      exit (0);
    }
  int wstatus;
  while (waitpid (pid, &wstatus, 0) < 0)
    if (errno != EINTR)
      fail ("waitpid");
  Forked f;
  f.out = fd_contents (out);
  f.err = fd_contents (err);
  close (out);
  close (err);
  if (WIFEXITED (wstatus))
    f.status = WEXITSTATUS (wstatus);
  else if (WIFSIGNALED (wstatus))
    f.signal = WTERMSIG (wstatus);
  return f;
}

void
with_stdin (int fd, const std::function<void ()> &body)
{
  Redirect r (STDIN_FILENO, fd);
  body ();
}

}  // namespace lorp_test
