// Standard input inherited as a nonblocking pipe: the initial output waits
// for data that has not arrived yet instead of failing, or of stopping
// early and calling that a success.
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "tests/support/emulation.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/model.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

// Whether the process sleeps in poll, read from /proc; nullopt when /proc
// does not tell.
std::optional<bool>
in_poll (pid_t pid)
{
  std::ifstream f ("/proc/" + std::to_string (pid) + "/syscall");
  long nr;
  if (!(f >> nr))
    return std::nullopt;
#ifdef SYS_poll
  if (nr == SYS_poll)
    return true;
#endif
  return nr == SYS_ppoll;
}

bool
exited (pid_t pid)
{
  std::ifstream f ("/proc/" + std::to_string (pid) + "/stat");
  string line;
  std::getline (f, line);
  const std::size_t paren = line.rfind (')');
  return paren == string::npos || line.substr (paren + 2, 1) == "Z";
}

std::size_t
unread (int pipe_fd)
{
  int n = 0;
  return ioctl (pipe_fd, FIONREAD, &n) == 0 ? n : 0;
}

// Wait until lorp has read everything written so far and waits for more,
// or has ended (as it did when it took "would block" for an error or for
// the end of its input).
::testing::AssertionResult
waits_for_input (Child &c, int write_end)
{
  if (eventually ([&] {
        return exited (c.pid ())
               || (unread (write_end) == 0
                   && in_poll (c.pid ()).value_or (false));
      }))
    return ::testing::AssertionSuccess ();
  return ::testing::AssertionFailure () << "lorp neither waits nor ends";
}

TEST (NonblockingInput, InitialOutputWaitsForDataStillToCome)
{
  if (!in_poll (getpid ()).has_value ())
    GTEST_SKIP () << "/proc/PID/syscall does not show what a process waits in";
  if (!proc_shows_calls_of_this_machine ())
    GTEST_SKIP () << "/proc/PID/syscall shows an emulator's own calls, "
                     "numbered as on the host";
  const string first = "a\nb\nc\n";
  const string second = "d\ne\nf\ng\n";
  const string all = first + second;
  struct Case
  {
    std::vector<string> args;
    string expected;
  };
  const std::vector<Case> cases = {
    {{"-n", "5"}, last_lines (all, 5)},
    {{"--bytes=5"}, last_bytes (all, 5)},
    {{"-n", "+1"}, all},
    {{"-c", "+1"}, all},
    {{"-n", "+5"}, lines_after (all, 4)},
    {{"-c", "+9"}, bytes_after (all, 8)},
    {{"-n", "+2"}, lines_after (all, 1)},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " " + (c.args.size () > 1 ? c.args[1] : ""));
      int p[2];
      ASSERT_EQ (pipe2 (p, O_CLOEXEC), 0);
      Run_options opts;
      opts.in_child = [read_end = p[0]] {
        dup2 (read_end, 0);
        if (fcntl (0, F_SETFL, fcntl (0, F_GETFL) | O_NONBLOCK) != 0)
          _exit (126);
      };
      // An explicit "-" keeps "-c +1" from being read as the obsolete
      // form.
      std::vector<string> args = c.args;
      args.push_back ("-");
      auto child = start_lorp (args, opts);
      close (p[0]);

      EXPECT_TRUE (waits_for_input (*child, p[1]));
      EXPECT_EQ (write (p[1], first.data (), first.size ()),
                 ssize_t (first.size ()));
      EXPECT_TRUE (waits_for_input (*child, p[1]));
      EXPECT_EQ (write (p[1], second.data (), second.size ()),
                 ssize_t (second.size ()));
      close (p[1]);

      ASSERT_TRUE (child->wait_exit ());
      EXPECT_EQ (child->out (), c.expected);
      EXPECT_EQ (child->err (), "");
      EXPECT_EQ (child->status (), 0);
    }
}

}  // namespace
