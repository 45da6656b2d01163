// The zero-copy calls of long copies (copy_file_range, splice, sendfile),
// watched and failed through the fault library: the same bytes as the
// plain read and write loop on every kind of output, the plain loop taking
// over when a call does not apply or fails, and the plain loop's own
// messages for an error on either side.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/output/block.hpp"
#include "src/output/zero_copy.hpp"
#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using namespace lorp_fault;
using lorp::block_size;
using lorp::bulk_copy_after;

// Every zero-copy call fails as it does on a kernel without it: the plain
// loop alone, the reference for the output and the messages.
const std::string plain_only = "copy_file_range:errno=ENOSYS;"
                               "sendfile:errno=ENOSYS;splice:errno=ENOSYS";

enum class Dest
{
  pipe,
  file,
  append,
  null
};

struct Destination
{
  const char *what;
  Dest kind;
};

const std::vector<Destination> all_destinations = {
  {"into a pipe", Dest::pipe},
  {"into a file", Dest::file},
  {"appended to a file", Dest::append},
  {"into /dev/null", Dest::null},
};

// What an appended-to file holds before the run.
const std::string before = "already there\n";

class ZeroCopy : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
#if LORP_PORTABLE
    GTEST_SKIP () << "built without the zero-copy calls (LORP_PORTABLE): "
                     "every copy takes the plain loop";
#endif
  }

  Temp_dir dir;
  // Both far longer than the plain start of a copy.
  const std::string a_data = numbered_lines (6000, 100, "a");
  const std::string b_data = numbered_lines (4000, 61, "b");
  const std::string a = dir.write ("a", a_data);
  const std::string b = dir.write ("b", b_data);
  const std::string log = dir.file ("log");
  const std::string out = dir.file ("out");

  // Run lorp with its output to d; r.out is what d holds afterwards ("" for
  // /dev/null).
  Result
  run_into (Dest d, const std::vector<std::string> &args,
            const std::string &rules, Run_options opts = {})
  {
    unlink (log.c_str ());
    unlink (out.c_str ());
    switch (d)
      {
      case Dest::pipe:
        break;
      case Dest::file:
        opts.stdout_file = out;
        break;
      case Dest::null:
        opts.stdout_file = "/dev/null";
        break;
      case Dest::append:
        write_file (out, before);
        opts.in_child = [path = out, then = opts.in_child] {
          int fd = open (path.c_str (), O_WRONLY | O_APPEND);
          if (fd < 0)
            _exit (125);
          dup2 (fd, 1);
          close (fd);
          if (then)
            then ();
        };
        break;
      }
    Result r = run_lorp (args, with_faults (rules, opts, log));
    if (d == Dest::file || d == Dest::append)
      r.out = read_file (out);
    return r;
  }

  // What d holds when the run printed output.
  static std::string
  arrived (Dest d, const std::string &output)
  {
    return d == Dest::null ? "" : d == Dest::append ? before + output : output;
  }

  // The bytes that the calls of one kind moved, by the log.
  std::uintmax_t
  moved_by (const std::string &call) const
  {
    std::uintmax_t total = 0;
    for (const std::string &line : log_lines (log, {call + "#"}))
      {
        std::size_t arrow = line.find (" -> ");
        if (arrow != std::string::npos && line[arrow + 4] != '-')
          total += std::stoull (line.substr (arrow + 4));
      }
    return total;
  }

  std::uintmax_t
  moved_by_any () const
  {
    return moved_by ("copy_file_range") + moved_by ("sendfile")
           + moved_by ("splice");
  }
};

// A build without the Linux-only calls: long copies to every kind of
// output take the plain loop, and none of the calls is ever made.
class PortableCopy : public ZeroCopy
{
protected:
  void
  SetUp () override
  {
#if !LORP_PORTABLE
    GTEST_SKIP () << "this build has the zero-copy calls: the ZeroCopy "
                     "tests cover them";
#endif
  }
};

TEST_F (PortableCopy, LongCopiesTakeThePlainLoop)
{
  for (const Destination &d : all_destinations)
    {
      SCOPED_TRACE (d.what);
      Result r = run_into (d.kind, {"-c", "+1", a, b}, "");
      EXPECT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.out, arrived (d.kind, "==> " + a + " <==\n" + a_data
                                             + "\n==> " + b + " <==\n"
                                             + b_data));
      for (const char *call : {"copy_file_range#", "sendfile#", "splice#"})
        EXPECT_EQ (log_lines (log, {call}), std::vector<std::string> ());
      // The log was written: the library was there to see the calls.
      EXPECT_FALSE (log_lines (log, {"read#"}).empty ());
    }
}

// The call that takes a long copy from a regular file or a pipe to d.
std::string
expected_call (bool from_pipe, Dest d)
{
  if (from_pipe || d == Dest::pipe)
    return "splice";
  return d == Dest::file ? "copy_file_range" : "sendfile";
}

struct Copy_case
{
  std::string what;
  std::vector<std::string> args;
  std::optional<std::string> input;       // standard input as a pipe
  std::optional<std::string> stdin_file;  // standard input as a file
  std::string expected;
};

TEST_F (ZeroCopy, SameBytesAsThePlainLoopOnEveryOutput)
{
  const std::vector<Copy_case> cases = {
    {"-c +1 of two files", {"-c", "+1", a, b}, {}, {},
     header (a, true) + a_data + header (b, false) + b_data},
    {"-n +3 of two files", {"-n", "+3", a, b}, {}, {},
     header (a, true) + from_line (a_data, 3) + header (b, false)
         + from_line (b_data, 3)},
    {"the last bytes", {"-c", "300000", a}, {}, {}, last_bytes (a_data, 300000)},
    {"the last lines, and all lines of a shorter file", {"-n", "5000", a, b},
     {}, {},
     header (a, true) + last_lines (a_data, 5000) + header (b, false) + b_data},
    {"a pipe on standard input, then a file", {"-c", "+1", "-", b}, a_data,
     {}, header ("standard input", true) + a_data + header (b, false) + b_data},
    {"a file on standard input", {"-n", "+1"}, {}, a, a_data},
  };
  for (const Copy_case &c : cases)
    for (const Destination &d : all_destinations)
      {
        SCOPED_TRACE (c.what + ", " + d.what);
        Run_options opts;
        opts.input = c.input;
        opts.stdin_file = c.stdin_file;
        Result r = run_into (d.kind, c.args, "", opts);
        EXPECT_TRUE (same (r.out, arrived (d.kind, c.expected)));
        EXPECT_EQ (r.err, "");
        EXPECT_EQ (r.status, 0);
        if (d.kind == Dest::append)
          {
            // No zero-copy call writes to a file opened for appending.
            EXPECT_EQ (log_lines (log, {"in="}).size (), 0u);
          }
        else
          {
            EXPECT_GT (
                moved_by (expected_call (c.input.has_value (), d.kind)), 0u);
          }

        Result p = run_into (d.kind, c.args, plain_only, opts);
        EXPECT_TRUE (same (p.out, r.out)) << "the plain loop";
        EXPECT_EQ (p.err, r.err);
        EXPECT_EQ (p.status, r.status);
        EXPECT_EQ (moved_by_any (), 0u);
        EXPECT_EQ (fault_fired (log), d.kind != Dest::append);
      }
}

// A call that says it does not apply, at once or in the middle of a copy:
// the next call or the plain loop goes on from where it stopped.
TEST_F (ZeroCopy, CallsThatDoNotApplyFallBack)
{
  struct Case
  {
    std::string what;
    Dest dest;
    bool from_pipe;
    std::string failing;
    // Which call takes over ("" for the plain loop).
    std::string next;
  };
  const std::vector<Case> cases = {
    {"file to file", Dest::file, false, "copy_file_range", "sendfile"},
    {"file to pipe", Dest::pipe, false, "splice", "sendfile"},
    {"file to /dev/null", Dest::null, false, "sendfile", ""},
    {"pipe to file", Dest::file, true, "splice", ""},
    {"pipe to pipe", Dest::pipe, true, "splice", ""},
  };
  // EOPNOTSUPP by number: the fault library has no name for it.
  const std::vector<std::string> errnos
      = {"EINVAL", "ENOSYS", "EXDEV", std::to_string (EOPNOTSUPP), "EBADF"};
  const std::string expected
      = header ("standard input", true) + a_data + header (b, false) + b_data;
  for (const Case &c : cases)
    for (const std::string &e : errnos)
      // At once, and from the call after one that copied.
      for (const std::string when : {"from=1", "from=2"})
        {
          SCOPED_TRACE (c.what + ", " + c.failing + " " + e + " " + when);
          Run_options opts;
          std::vector<std::string> args = {"-c", "+1", "-", b};
          if (c.from_pipe)
            opts.input = a_data;
          else
            opts.stdin_file = a;
          // Only the copy of the first operand is failed: fd=0.
          Result r = run_into (c.dest, args,
                               c.failing + ":fd=0,errno=" + e + "," + when,
                               opts);
          EXPECT_TRUE (same (r.out, arrived (c.dest, expected)));
          EXPECT_EQ (r.err, "");
          EXPECT_EQ (r.status, 0);
          EXPECT_TRUE (fault_fired (log));
          // From the second call on, the first may have copied it all.
          if (!c.next.empty () && when == "from=1")
            {
              EXPECT_GT (moved_by (c.next), 0u);
            }
        }
}

// A call that fails for a reason of its own and then works again: the
// plain loop takes over for the rest of that copy, and nothing is lost or
// doubled.
TEST_F (ZeroCopy, PassingFailureOfACallLosesNothing)
{
  for (const Destination &d : all_destinations)
    {
      if (d.kind == Dest::append)
        continue;
      for (const std::string e : {"EIO", "ENOMEM", "EAGAIN", "ENOSPC"})
        {
          const std::string call = expected_call (false, d.kind);
          SCOPED_TRACE (std::string (d.what) + ", " + call + " " + e);
          Result r = run_into (d.kind, {"-c", "+1", a, b},
                               call + ":nth=2,errno=" + e);
          EXPECT_TRUE (same (r.out, arrived (d.kind, header (a, true) + a_data
                                                         + header (b, false)
                                                         + b_data)));
          EXPECT_EQ (r.err, "");
          EXPECT_EQ (r.status, 0);
          EXPECT_TRUE (fault_fired (log));
        }
    }
}

// A read error while a zero-copy call copies: the call fails, and the
// plain loop's read meets the error and reports it as every copy does.
TEST_F (ZeroCopy, ReadErrorIsReportedAsByTheCopy)
{
  for (const Destination &d : all_destinations)
    {
      if (d.kind == Dest::append)
        continue;
      const std::string call = expected_call (false, d.kind);
      SCOPED_TRACE (std::string (d.what) + ", " + call);
      Result r = run_into (d.kind, {"-c", "+1", a, b},
                           call + ":errno=EIO;read:path=" + a + ",after="
                               + call + ",errno=EIO");
      EXPECT_TRUE (same (
          r.out, arrived (d.kind, header (a, true)
                                      + a_data.substr (0, bulk_copy_after))));
      EXPECT_EQ (r.err, diag ("error reading '" + a + "': " + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }

  // From a pipe: the first block is read apart, and the plain part of the
  // copy follows.  The pipe holds all of the input before lorp starts, so
  // that every read gets a whole block and the copy fails at a known byte.
  for (const Dest d : {Dest::pipe, Dest::file})
    {
      SCOPED_TRACE (d == Dest::pipe ? "pipe to pipe" : "pipe to file");
      int p[2];
      ASSERT_EQ (pipe (p), 0);
      ASSERT_GE (fcntl (p[1], F_SETPIPE_SZ, int (a_data.size ())),
                 int (a_data.size ()));
      ASSERT_EQ (write (p[1], a_data.data (), a_data.size ()),
                 ssize_t (a_data.size ()));
      close (p[1]);
      Run_options opts;
      // The same pipe, opened afresh by the child before its descriptors
      // beyond 2 are closed.
      opts.stdin_file = "/proc/" + std::to_string (getpid ()) + "/fd/"
                        + std::to_string (p[0]);
      Result r = run_into (
          d, {"-c", "+1", "-", b},
          "splice:errno=EIO;read:fd=0,after=splice,errno=EIO", opts);
      close (p[0]);
      const std::string head = header ("standard input", true);
      EXPECT_TRUE (same (r.out, head
                                    + a_data.substr (0, block_size
                                                            + bulk_copy_after)));
      EXPECT_EQ (r.err, diag ("error reading 'standard input': "
                              + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }
}

// A failure on the output side: the plain loop's write fails as well and
// gives the message of any failed write.
TEST_F (ZeroCopy, WriteErrorIsReportedAsByAnyWrite)
{
  for (const Destination &d : all_destinations)
    {
      if (d.kind == Dest::append)
        continue;
      const std::string call = expected_call (false, d.kind);
      SCOPED_TRACE (std::string (d.what) + ", " + call);
      Result r = run_into (d.kind, {"-c", "+1", a, b},
                           call + ":errno=ENOSPC;fwrite:after=" + call
                               + ",errno=ENOSPC");
      EXPECT_TRUE (same (
          r.out, arrived (d.kind, header (a, true)
                                      + a_data.substr (0, bulk_copy_after))));
      EXPECT_EQ (r.err, diag ("write error: " + sys (ENOSPC)));
      EXPECT_EQ (r.status, 1);
    }
}

// A full device: the line the plain loop gives.  The first write that
// stores less than its block, alone or behind a header, ends the run at
// once with the system's text, and only that line reports the loss.
TEST_F (ZeroCopy, FullDeviceGivesTheSameWriteErrors)
{
  const std::string expected = diag ("write error: " + sys (ENOSPC));
  const std::vector<std::vector<std::string>> cases = {
    {"-c", "+1", a},     {"-n", "+2", a},     {"-c", "300000", a},
    {"-c", "+1", a, b},  {"-n", "+2", a, b},  {"-n", "5000", a, b},
  };
  for (const std::vector<std::string> &args : cases)
    {
      SCOPED_TRACE (args[0] + " " + args[1] + " " + args.back ());
      Run_options opts;
      opts.stdout_file = "/dev/full";
      Result r = run_lorp (args, with_faults ("", opts));
      Result p = run_lorp (args, with_faults (plain_only, opts));
      EXPECT_EQ (r.err, p.err) << "the plain loop";
      EXPECT_EQ (r.err, expected);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (p.status, 1);
    }
}

// Standard output becomes a pipe whose reader takes a part of the output
// and leaves, while the rest is being copied by a zero-copy call.
class ReaderLeaves : public ZeroCopy
{
protected:
  // Longer than what the reader takes plus what a pipe holds.
  const std::string big_data = numbered_lines (40000, 100, "c");
  const std::string big = dir.write ("big", big_data);

  static Run_options
  reader_taking (std::size_t n, bool ignore_sigpipe)
  {
    Run_options opts;
    opts.in_child = [n, ignore_sigpipe] {
      int p[2];
      if (pipe (p) != 0)
        _exit (126);
      pid_t reader = fork ();
      if (reader < 0)
        _exit (126);
      if (reader == 0)
        {
          close (p[1]);
          static char buf[65536];
          std::size_t got = 0;
          while (got < n)
            {
              ssize_t k = read (p[0], buf, sizeof buf);
              if (k <= 0)
                break;
              got += k;
            }
          _exit (0);
        }
      dup2 (p[1], 1);
      close (p[0]);
      close (p[1]);
      if (ignore_sigpipe)
        signal (SIGPIPE, SIG_IGN);
    };
    return opts;
  }
};

TEST_F (ReaderLeaves, SigpipeEndsTheRun)
{
  for (const std::string call : {"splice", "sendfile"})
    {
      SCOPED_TRACE (call);
      // With splice failing, sendfile carries the copy into the pipe.
      const std::string rules = call == "splice" ? "" : "splice:errno=EINVAL";
      unlink (log.c_str ());
      Result r = run_lorp ({"-c", "+1", big},
                           with_faults (rules, reader_taking (1 << 20, false),
                                        log));
      EXPECT_EQ (r.signal, SIGPIPE);
      EXPECT_EQ (r.err, "");
      EXPECT_GT (moved_by (call), 0u);
    }
}

// With SIGPIPE ignored, the zero-copy call fails with EPIPE and the plain
// loop takes over; its first write fails as well, which ends the run at
// once: the same lines as a copy that never left the plain loop.
TEST_F (ReaderLeaves, IgnoredSigpipeGivesTheWriteError)
{
  const std::string expected = diag ("write error: " + sys (EPIPE));
  Result r = run_lorp ({"-c", "+1", big},
                       with_faults ("", reader_taking (1 << 20, true), log));
  EXPECT_GT (moved_by ("splice"), 0u);
  EXPECT_EQ (r.signal, 0);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, expected);

  Result p = run_lorp ({"-c", "+1", big},
                       with_faults (plain_only, reader_taking (1 << 20, true),
                                    log));
  EXPECT_EQ (p.signal, 0);
  EXPECT_EQ (p.status, 1);
  EXPECT_EQ (p.err, expected) << "the plain loop";
}

// The follow loop copies what a file gained with DUMP_TO_END on a
// nonblocking descriptor: a large growth goes through a zero-copy call,
// ends at the file's end, and following goes on.
TEST_F (ZeroCopy, FollowingCopiesALargeGrowth)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const std::string grown = dir.write ("grown", "first\n");
  Run_options opts;
  auto child
      = start_lorp ({"-f", "-s", "0.05", grown}, with_faults ("", opts, log));
  ASSERT_TRUE (child->wait_for_out ("first\n"));
  // Large enough that some pass finds far more than the plain part of a
  // copy, however the writes fall between passes.
  const std::string growth = a_data + a_data + a_data;
  append_file (grown, growth);
  ASSERT_TRUE (child->wait_for ([&] (const std::string &o, const std::string &) {
    return o.size () >= 6 + growth.size ();
  })) << "got " << child->out ().size () << " bytes";
  append_file (grown, "last\n");
  ASSERT_TRUE (child->wait_for_out ("last\n"));
  child->kill_and_reap ();
  EXPECT_TRUE (same (child->out (), "first\n" + growth + "last\n"));
  EXPECT_EQ (child->err (), "");
  EXPECT_GT (moved_by ("splice"), 0u);
}

}  // namespace
