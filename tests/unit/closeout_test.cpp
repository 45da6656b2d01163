/*
 * Checks what close_stdout, run at exit, reports and which status the process ends with when its
 * output cannot be written. Each case runs through run_with_closeout in a child process, since the
 * code under test ends the process it runs in. A handler there writes "[later]" to a copy of
 * standard error, so the expected text also tells whether close_stdout let the exit go on or ended
 * it at once. The fixture supplies descriptors that fail in a chosen way and closes them after the
 * test.
 */
#include "lib/closeout.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/error.hpp"
#include "lib/progname.hpp"
#include "lib/quotearg.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/program_name_guard.hpp"

namespace {

using namespace lorp;
using lorp_test::Fork_options;
using lorp_test::Fork_result;
using lorp_test::in_fork;

class Closeout : public ::testing::Test
{
protected:
  void TearDown () override
  {
    for (int fd : fds_)
      close (fd);
  }

  // The fixture keeps the descriptor: it can serve several children in one test, and callers do
  // not close it.
  int open_fd (const char *name, int flags)
  {
    int fd = open (name, flags | O_CLOEXEC);
    EXPECT_GE (fd, 0) << name;
    fds_.push_back (fd);
    return fd;
  }

  // The write end of a pipe whose reader has gone.
  int widowed_pipe ()
  {
    int p[2];
    EXPECT_EQ (pipe2 (p, O_CLOEXEC), 0);
    // With its only reading end closed, a write to the pipe fails with EPIPE. This happens before
    // the child is made, so the child does not inherit a reader.
    close (p[0]);
    fds_.push_back (p[1]);
    return p[1];
  }

private:
  // The children inherit this name, which is why the expected diagnostics begin with "prog: ".
  lorp_test::Program_name_guard name_{"prog"};
  std::vector<int> fds_;
};

// A copy of descriptor 2 that outlives close_stdout's closing of it.
constexpr int later_fd = 100;

// Runs as the program does: close_stdout registered at exit, after a
// handler that shows whether the remaining handlers ran.
Fork_result
run_with_closeout (const std::function<void ()> &body, int exit_status,
                   const Fork_options &opts)
{
  return in_fork (
      [&] {
        // Otherwise the signal would kill the child at its write to a widowed pipe, before
        // close_stdout could see EPIPE.
        signal (SIGPIPE, SIG_IGN);
        dup2 (STDERR_FILENO, later_fd);
        // Exit handlers run in reverse order of registration, so this one has to be registered
        // before close_stdout to run after it.
        atexit ([] { (void) !write (later_fd, "[later]", 7); });
        atexit (close_stdout);
        body ();
        // Not reached when the body exits by itself, as a fatal error () does; exit_status then
        // plays no part.
        exit (exit_status);
      },
      opts);
}

TEST_F (Closeout, ReportsLostOutputAsWriteError)
{
  struct Case
  {
    const char *what;
    // Descriptor 1 of the child: captured when -1 and not closed.
    int stdout_fd;
    // A closed descriptor counts as lost output only if something was written: the silent cases
    // keep their status, while "hello" gives EBADF.
    bool close_stdout;
    std::function<void ()> body;
    // What the child passes to exit, while status is what it ends with. Lost output replaces it,
    // as 3 becomes 1 on the full device; 4 is kept when all is written.
    int exit_status;
    std::string out;
    std::string err;
    int status;
  };
  // With no newline and no flush, the text stays in the stream's buffer, so a bad descriptor shows
  // only when close_stdout runs.
  const auto write_hello = [] { fputs ("hello", stdout); };
  const auto nothing = [] {};
  const std::vector<Case> cases = {
    {"all written", -1, false, write_hello, 0, "hello", "[later]", 0},
    {"all written, status kept", -1, false, write_hello, 4, "hello",
     "[later]", 4},
    {"closed and silent", -1, true, nothing, 0, "", "[later]", 0},
    {"closed and silent, status kept", -1, true, nothing, 5, "", "[later]",
     5},
    {"final flush to a full device", open_fd ("/dev/full", O_WRONLY), false,
     write_hello, 0, "", "prog: write error: No space left on device\n", 1},
    {"final flush to a full device after a failing status",
     open_fd ("/dev/full", O_WRONLY), false, write_hello, 3, "",
     "prog: write error: No space left on device\n", 1},
    {"earlier write failed",
     open_fd ("/dev/full", O_WRONLY), false,
     [] {
       fputs ("hello", stdout);
       // Makes the write fail here rather than at exit. Nothing is left to write by then, so the
       // expected message gives no system reason.
       fflush (stdout);
     },
     0, "", "prog: write error\n", 1},
    {"written to a closed descriptor", -1, true, write_hello, 0, "",
     "prog: write error: Bad file descriptor\n", 1},
    {"reader gone", widowed_pipe (), false, write_hello, 0, "",
     "prog: write error: Broken pipe\n", 1},
    {"nothing written to a full device", open_fd ("/dev/full", O_WRONLY),
     false, nothing, 0, "", "[later]", 0},
    // Output noted lost although the stream closes cleanly: no system
    // text, whatever errno holds by then.
    {"output noted lost", -1, false,
     [] {
       close_stdout_set_output_lost ();
       errno = ENOSPC;
     },
     0, "", "prog: write error\n", 1},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Fork_options opts;
      opts.stdout_fd = c.stdout_fd;
      opts.close_stdout = c.close_stdout;
      Fork_result r = run_with_closeout (c.body, c.exit_status, opts);
      EXPECT_EQ (r.out, c.out);
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.status, c.status);
    }
}

TEST_F (Closeout, FatalDiagnosticThenLostOutputGivesTwoLines)
{
  Fork_options opts;
  opts.stdout_fd = open_fd ("/dev/full", O_WRONLY);
  Fork_result r = run_with_closeout (
      [] {
        fputs ("data", stdout);
        // A nonzero status makes error () leave through exit, so close_stdout still runs and adds
        // its own line. That "[later]" is absent shows that it then ended the process.
        error (1, 0, "fatal");
      },
      0, opts);
  EXPECT_EQ (r.err, "prog: fatal\nprog: write error\n");
  EXPECT_EQ (r.status, 1);
}

TEST_F (Closeout, SettersChangeTheReport)
{
  Fork_options opts;
  opts.stdout_fd = widowed_pipe ();
  Fork_result r = run_with_closeout (
      [] {
        // Called in the child, so the setting ends with it and the next run starts from the
        // defaults.
        close_stdout_set_ignore_EPIPE (true);
        fputs ("hello", stdout);
      },
      0, opts);
  EXPECT_EQ (r.err, "[later]");
  EXPECT_EQ (r.status, 0);

  // Other failures are still reported.
  opts.stdout_fd = open_fd ("/dev/full", O_WRONLY);
  r = run_with_closeout (
      [] {
        close_stdout_set_ignore_EPIPE (true);
        fputs ("hello", stdout);
      },
      0, opts);
  EXPECT_EQ (r.err, "prog: write error: No space left on device\n");
  EXPECT_EQ (r.status, 1);

  // The expected name comes from the quoting function itself, so the test does not depend on which
  // quotation marks it uses.
  const std::string quoted = quotearg_colon ("out:put");
  // opts still sends standard output to the full device here.
  r = run_with_closeout (
      [] {
        close_stdout_set_file_name ("out:put");
        fputs ("hello", stdout);
      },
      0, opts);
  EXPECT_EQ (r.err, "prog: " + quoted
                        + ": write error: No space left on device\n");
  EXPECT_EQ (r.status, 1);
}

// Nowhere is left to say that standard error failed: only the status does.
TEST_F (Closeout, FailingStandardErrorEndsSilentlyWithStatusOne)
{
  Fork_options opts;
  opts.stderr_fd = open_fd ("/dev/full", O_WRONLY);
  Fork_result r = run_with_closeout (
      [] {
        fputs ("hello", stdout);
        fputs ("lost", stderr);
      },
      0, opts);
  EXPECT_EQ (r.out, "hello");
  EXPECT_EQ (r.status, 1);

  // The same full device, but nothing is written to the stderr stream, so closing it loses
  // nothing. The marker's own write fails there, and its result is ignored.
  r = run_with_closeout ([] { fputs ("hello", stdout); }, 0, opts);
  EXPECT_EQ (r.out, "hello");
  EXPECT_EQ (r.status, 0);
}

}  // namespace
