// Running test code in a forked child, with its output captured.
#include "tests/support/in_fork.hpp"

#include "tests/support/capture.hpp"
#include "tests/support/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace lorp_test {

namespace {

[[noreturn]] void
fail (const char *what)
{
  throw std::runtime_error (std::string (what) + ": " + strerror (errno));
}

// Arranges the descriptors, runs body and ends the process without returning into the test
// program's code. Status 126 means that a descriptor could not be set up.
[[noreturn]] void
child (const std::function<void ()> &body, const Fork_options &opts,
       int out_fd, int err_fd)
{
  // dup2 does not copy the close-on-exec flag, so this copy also survives an exec made by body.
  if (dup2 (out_fd, child_report_fd) < 0)
    _exit (126);
  if (opts.close_stdout)
    close (STDOUT_FILENO);
  else if (dup2 (opts.stdout_fd >= 0 ? opts.stdout_fd : out_fd,
                 STDOUT_FILENO)
           < 0)
    _exit (126);
  // merge_stderr takes precedence over stderr_fd. Copies of out_fd share one offset, so writes
  // through them follow each other instead of overwriting.
  if (dup2 (opts.merge_stderr ? out_fd
            : opts.stderr_fd >= 0 ? opts.stderr_fd
                                  : err_fd,
            STDERR_FILENO)
      < 0)
    _exit (126);
  body ();
  // _exit does not flush stdio, so buffered output would be lost.
  fflush (stdout);
  fflush (stderr);
  _exit (0);
}

}  // namespace

// Bypasses stdio: the text can land ahead of output that body has printed but not yet flushed.
void
child_report (const std::string &text)
{
  (void) !write (child_report_fd, text.data (), text.size ());
}

bool
fd_is_open (int fd)
{
  return fcntl (fd, F_GETFD) >= 0;
}

Fork_result
in_fork (const std::function<void ()> &body, const Fork_options &opts)
{
  // Whatever the test process has buffered must not come out of the child.
  const Capture_files files = open_capture_files ();

  pid_t pid = fork ();
  if (pid < 0)
    fail ("fork");
  if (pid == 0)
    child (body, opts, files.out, files.err);

  if (opts.while_running)
    opts.while_running (pid);

  Fork_result r;
  // The clock starts after while_running has returned, so time spent there does not count against
  // the timeout.
  const auto deadline = std::chrono::steady_clock::now () + opts.timeout;
  int wstatus = 0;
  for (;;)
    {
      // Polls instead of blocking so that the deadline can be checked between looks, about every 2
      // ms.
      pid_t w = waitpid (pid, &wstatus, WNOHANG);
      if (w == pid)
        break;
      if (w < 0 && errno != EINTR)
        fail ("waitpid");
      if (std::chrono::steady_clock::now () > deadline)
        {
          r.timed_out = true;
          kill (pid, SIGKILL);
          // The killed child must still be reaped, which also fills wstatus for the decoding
          // below.
          while (waitpid (pid, &wstatus, 0) < 0 && errno == EINTR)
            continue;
          break;
        }
      std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
  if (WIFEXITED (wstatus))
    r.status = WEXITSTATUS (wstatus);
  else if (WIFSIGNALED (wstatus))
    r.signal = WTERMSIG (wstatus);

  // Read only once the child has been reaped, so all that it wrote itself is in the files.
  Captured c = read_capture_files (files);
  r.out = std::move (c.out);
  r.err = std::move (c.err);
  if (r.signal)
    r.err = without_emulator_notice (r.err);
  return r;
}

}  // namespace lorp_test
