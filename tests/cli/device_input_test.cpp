// Character devices and sockets beside other files: in the event mode their
// descriptors wait in the pause's poll set, so that what a terminal or a
// socket brings is shown at once, and one that is always ready with
// nothing to read (/dev/null, a terminal hung up) is polled every
// interval instead of ending every pause.
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace lorp_test;
using namespace std::chrono_literals;
using std::string;

// A pseudo-terminal whose other side the test types on, without echo, in
// canonical mode: a ^D at the start of a line is one read of nothing.
class Terminal
{
public:
  Terminal ()
  {
    master_ = posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt (master_) != 0 || unlockpt (master_) != 0)
      return;
    name_ = ptsname (master_);
    slave_ = open (name_.c_str (), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (slave_ < 0 || tcgetattr (slave_, &t) != 0)
      return;
    t.c_lflag &= ~ECHO;
    ok_ = tcsetattr (slave_, TCSANOW, &t) == 0;
  }
  ~Terminal ()
  {
    hang_up ();
    if (slave_ >= 0)
      close (slave_);
  }
  Terminal (const Terminal &) = delete;
  Terminal &operator= (const Terminal &) = delete;

  bool
  ok () const
  {
    return ok_;
  }
  const string &
  name () const
  {
    return name_;
  }

  bool
  type (const string &s) const
  {
    return write (master_, s.data (), s.size ())
           == static_cast<ssize_t> (s.size ());
  }

  // The other side closes: the terminal is hung up.
  void
  hang_up ()
  {
    if (master_ >= 0)
      close (master_);
    master_ = -1;
  }

private:
  int master_ = -1;
  int slave_ = -1;
  string name_;
  bool ok_ = false;
};

// The CPU time (user and system, in clock ticks) and the voluntary context
// switches of process p so far.
struct Cost
{
  long ticks = -1;
  long switches = -1;
};

Cost
cost_of (pid_t p)
{
  Cost c;
  const string proc = "/proc/" + std::to_string (p);
  std::ifstream stat (proc + "/stat");
  string all;
  std::getline (stat, all);
  // The fields after the command's name, which ends with the last ')':
  // utime and stime are the 12th and 13th of them.
  const auto close = all.rfind (')');
  if (close != string::npos)
    {
      std::istringstream fields (all.substr (close + 2));
      string v;
      long utime = 0;
      long stime = 0;
      for (int k = 1; k <= 13 && fields >> v; k++)
        if (k == 12)
          utime = std::stol (v);
        else if (k == 13)
          stime = std::stol (v);
      c.ticks = utime + stime;
    }
  std::ifstream status (proc + "/status");
  const string key = "voluntary_ctxt_switches:";
  string line;
  while (std::getline (status, line))
    if (line.rfind (key, 0) == 0)
      c.switches = std::stol (line.substr (key.size ()));
  return c;
}

// Whether c spends little over two seconds: well under a tenth of them on
// the CPU, and (natively; an emulator makes calls of its own) fewer waits
// than a pause at the shortest interval used here (0.1 s) would make five
// times over.  A descriptor that ends every pause at once keeps it busy.
::testing::AssertionResult
stays_quiet_for_two_seconds (Child &c)
{
  const Cost before = cost_of (c.pid ());
  std::this_thread::sleep_for (2s);
  const Cost after = cost_of (c.pid ());
  if (before.ticks < 0 || after.ticks < 0 || after.switches < 0)
    return ::testing::AssertionFailure () << "no status of the child";
  const long ticks = after.ticks - before.ticks;
  const long switches = after.switches - before.switches;
  if (ticks * 10 > 2 * sysconf (_SC_CLK_TCK) * deadline_factor ())
    return ::testing::AssertionFailure ()
           << ticks << " clock ticks of CPU in 2 s";
  if (emulator ().empty () && switches > 100)
    return ::testing::AssertionFailure () << switches << " waits in 2 s";
  return ::testing::AssertionSuccess ();
}

// A socket on standard input whose records come as they are sent: an
// empty one reads as an end of file, which ends the initial output.
class Socket_input
{
public:
  Socket_input ()
  {
    ok_ = socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv_) == 0;
  }
  ~Socket_input ()
  {
    if (ok_)
      close (sv_[0]), close (sv_[1]);
  }
  Socket_input (const Socket_input &) = delete;
  Socket_input &operator= (const Socket_input &) = delete;

  bool
  ok () const
  {
    return ok_;
  }
  int
  reading_end () const
  {
    return sv_[1];
  }

  bool
  send (const string &s) const
  {
    return write (sv_[0], s.data (), s.size ())
           == static_cast<ssize_t> (s.size ());
  }

private:
  int sv_[2] = { -1, -1 };
  bool ok_ = false;
};

class DeviceInput : public Event_test
{
protected:
  DeviceInput ()
      : Event_test ("polling reads a device only once its status changes, "
                    "which its input does not change")
  {
  }
};

// What a terminal (on standard input, or named) or a socket on standard
// input brings after the initial output is shown at once, well within the
// interval of 5 s, beside a regular file whose growth still comes with
// its reports.
TEST_F (DeviceInput, InputIsShownAtOnce)
{
  struct Case
  {
    const char *what;
    bool terminal;
    bool named;
  };
  const std::vector<Case> cases = {
    { "a terminal on standard input", true, false },
    { "a terminal named", true, true },
    { "a socket on standard input", false, false },
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Terminal tty;
      Socket_input socket;
      ASSERT_TRUE (k.terminal ? tty.ok () : socket.ok ());
      Temp_dir d;
      const string f = d.write ("f", "f0\n");
      Run_options opts;
      if (k.terminal && !k.named)
        opts.stdin_file = tty.name ();
      else if (!k.terminal)
        {
          const int fd = socket.reading_end ();
          opts.in_child = [fd] { dup2 (fd, STDIN_FILENO); };
        }
      auto c = start_lorp (
          { "-f", "-q", "-s", "5", k.named ? tty.name () : "-", f }, opts);
      const auto send = [&] (const string &s) {
        return k.terminal ? tty.type (s) : socket.send (s);
      };
      // The initial output reads to the end of the input.
      ASSERT_TRUE (send ("first\n"));
      ASSERT_TRUE (k.terminal ? send ("\x04") : socket.send (""));
      string out = "first\nf0\n";
      ASSERT_TRUE (out_becomes (*c, out));
      for (const char *line : { "typed\n", "more\n" })
        {
          ASSERT_TRUE (send (line));
          out += line;
          EXPECT_TRUE (out_becomes (*c, out, 2500ms));
        }
      append_file (f, "f1\n");
      out += "f1\n";
      EXPECT_TRUE (out_becomes (*c, out, 2500ms));
      c->kill_and_reap ();
      EXPECT_EQ (c->err (), k.terminal && !k.named
                                ? diag ("warning: following standard input "
                                        "indefinitely is ineffective")
                                : "");
    }
}

// An end of file on a terminal (^D) leaves it polled, as --debug tells;
// what is typed after it comes with the next pass, and from then on the
// terminal waits for input again.
TEST_F (DeviceInput, AfterAnEndOfFileTheTerminalIsPolledUntilInputComes)
{
  // The file's report would give the event mode up there, and --debug
  // would tell that instead.
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Terminal tty;
  ASSERT_TRUE (tty.ok ());
  Temp_dir d;
  const string f = d.write ("f", "f0\n");
  auto c = start_lorp ({ "--debug", "-f", "-q", "-s", "0.2", tty.name (), f });
  ASSERT_TRUE (tty.type ("first\n\x04"));
  string out = "first\nf0\n";
  ASSERT_TRUE (out_becomes (*c, out));
  const string waits = diag (q (tty.name ())
                             + ": waiting until it has input "
                               "to read");
  const string polled = diag (q (tty.name ())
                              + ": polling every 0.2 s: a character device "
                                "or socket that was ready with nothing to "
                                "read");
  string err
      = waits + diag (q (f) + ": following with the kernel's change reports");
  ASSERT_TRUE (err_becomes (*c, err));
  // The first pass reads the terminal too, and would take the end of
  // file typed before it as a turn of its own: a line of the file after
  // the terminal's, shown, says that the pass is over.
  append_file (f, "f1\n");
  out += "f1\n";
  ASSERT_TRUE (out_becomes (*c, out));

  ASSERT_TRUE (tty.type ("\x04"));
  err += polled;
  ASSERT_TRUE (err_becomes (*c, err));
  ASSERT_TRUE (tty.type ("again\n"));
  out += "again\n";
  EXPECT_TRUE (out_becomes (*c, out));
  err += waits;
  EXPECT_TRUE (err_becomes (*c, err));
  ASSERT_TRUE (tty.type ("at once\n"));
  out += "at once\n";
  EXPECT_TRUE (out_becomes (*c, out));
  c->kill_and_reap ();
  EXPECT_EQ (c->err (), err);
}

// A device that is always ready with nothing to read does not keep lorp
// busy: /dev/null, and a terminal whose other side closed.  Both are
// polled every interval from the first turn that reads nothing, and the
// regular file beside them is still followed.
TEST (DeviceInputAtRest, AlwaysReadyDevicesDoNotSpin)
{
  for (const bool terminal : { false, true })
    {
      SCOPED_TRACE (terminal ? "a terminal hung up" : "/dev/null");
      Terminal tty;
      ASSERT_TRUE (tty.ok ());
      Temp_dir d;
      const string f = d.write ("f", "f0\n");
      const string device = terminal ? tty.name () : "/dev/null";
      auto c = start_lorp ({ "-f", "-q", "-s", "0.1", device, f });
      string out = "f0\n";
      if (terminal)
        {
          ASSERT_TRUE (tty.type ("first\n\x04"));
          out = "first\n" + out;
        }
      ASSERT_TRUE (out_becomes (*c, out));
      if (terminal)
        {
          // Hung up while lorp stands still, so that no read of it comes
          // between the other side's end and the hang-up.
          Stopped still (*c);
          tty.hang_up ();
        }
      // Other processes write to /dev/null all the time: that is no
      // input of lorp's, and wakes it no more than silence does.
      std::unique_ptr<Child> writer;
      if (!terminal)
        writer = std::make_unique<Child> (
            std::vector<string>{ "/bin/sh", "-c", "exec yes > /dev/null" });
      EXPECT_TRUE (stays_quiet_for_two_seconds (*c));
      if (writer)
        writer->kill_and_reap ();
      append_file (f, "f1\n");
      out += "f1\n";
      EXPECT_TRUE (out_becomes (*c, out));
      c->kill_and_reap ();
      EXPECT_EQ (c->err (), "");
    }
}

} // namespace
