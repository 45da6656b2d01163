// Failures while following: status queries, blocking-mode changes, sleeps,
// the --pid test, re-checks by name, reads and seeks in the loop, flushing.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using namespace lorp_fault;
using namespace std::chrono_literals;

class FollowFault : public ::testing::Test
{
protected:
  Temp_dir dir;
  const std::string a_data = numbered_lines (20, 10, "a");
  const std::string a = dir.write ("a", a_data);
  const std::string log = dir.file ("log");

  std::unique_ptr<Child>
  follow (const std::vector<std::string> &args, const std::string &rules,
          Run_options opts = {})
  {
    std::vector<std::string> all{"-s", "0.05"};
    all.insert (all.end (), args.begin (), args.end ());
    return start_lorp (all, with_faults (rules, opts, log));
  }

  // Wait until the log holds at least n lines with all the words.
  bool
  wait_for_log (const std::vector<std::string> &words, std::size_t n)
  {
    return eventually ([&] { return log_lines (log, words).size () >= n; });
  }

  // The number of a process that has ended and been reaped.
  std::string
  ended_process ()
  {
    const pid_t p = fork ();
    if (p == 0)
      _exit (0);
    if (p < 0 || waitpid (p, nullptr, 0) != p)
      ADD_FAILURE () << "fork or waitpid: " << strerror (errno);
    return std::to_string (p);
  }

  // kill failed with ENOSYS at the start: the warning, once, and the run
  // goes on after passes that a dead process would have ended, without
  // asking kill again.
  void
  expect_no_process_watched (Child &c)
  {
    EXPECT_TRUE (c.wait_for_out (last_lines (a_data, 10)));
    for (int k = 0; k < 4; k++)
      ASSERT_TRUE (quiet_round (c, log, a));
    c.poll ();
    EXPECT_FALSE (c.exited ());
    EXPECT_EQ (c.err (),
               diag ("warning: --pid=PID is not supported on this system"));
    EXPECT_EQ (log_lines (log, {"kill#"}).size (), 1u);
    c.kill_and_reap ();
  }

  // A run that is expected to end by itself.
  Result
  follow_to_end (const std::vector<std::string> &args,
                 const std::string &rules, Run_options opts = {})
  {
    std::vector<std::string> all{"-s", "0.05"};
    all.insert (all.end (), args.begin (), args.end ());
    opts.timeout = 10s;
    return run_lorp (all, with_faults (rules, opts, log));
  }
};

// A failed status query (after a pause, when the file's times changed:
// a growing file is read without one) closes the record with the
// system's text.  With another file still open the loop goes on, the
// next pass re-checks the name, finds the file again and shows it from
// its start.
TEST_F (FollowFault, FailedStatusQueryClosesTheRecord)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const std::string b_data = "b1\nb2\n";
  const std::string b = dir.write ("b", b_data);
  auto c = follow ({"-f", a, b},
                   "fstat:path=" + a + ",after=nanosleep,nth=1");
  const std::string initial = header (a, true) + last_lines (a_data, 10)
                              + header (b, false) + b_data;
  ASSERT_TRUE (wait_for_pauses_begun (*c, log, 1));
  ASSERT_EQ (utimensat (AT_FDCWD, a.c_str (), nullptr, 0), 0);
  const std::string expected = initial + header (a, false) + a_data;
  EXPECT_TRUE (c->wait_for_out (expected));
  EXPECT_TRUE (c->wait_for_err ("has become accessible"));
  EXPECT_EQ (c->err (), diag (a + ": " + sys (EIO))
                          + diag ("'" + a + "' has become accessible"));
  // Followed again: new data comes.
  append_file (a, "more\n");
  EXPECT_TRUE (c->wait_for_out (expected + "more\n"));
  EXPECT_TRUE (same (c->out (), expected + "more\n"));
  c->kill_and_reap ();
}

// The only record closed and nothing to retry: the loop ends.
TEST_F (FollowFault, FailedStatusQueryOfTheOnlyRecord)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  auto c = follow ({"-f", a}, "fstat:path=" + a + ",after=nanosleep,nth=1");
  ASSERT_TRUE (wait_for_pauses_begun (*c, log, 1));
  ASSERT_EQ (utimensat (AT_FDCWD, a.c_str (), nullptr, 0), 0);
  ASSERT_TRUE (c->wait_exit (10s));
  EXPECT_TRUE (same (c->out (), last_lines (a_data, 10)));
  EXPECT_EQ (c->err (),
             diag (a + ": " + sys (EIO)) + diag ("no files remaining"));
  EXPECT_EQ (c->status (), 0);
}

// The status query right after the initial output fails: the operand's
// initial pass has failed, so the run's status is 1, and the record is
// closed as by a failed query in the loop.  The loop re-checks the name,
// finds the file accessible and shows it from its start; a watched process
// that has died then ends the run.
TEST_F (FollowFault, FailedStatusQueryAfterTheInitialOutput)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Child watched ({"sleep", "60"});
  auto c = follow ({"-f", "--pid=" + std::to_string (watched.pid ()), a},
                   "fstat:path=" + a + ",nth=2");
  const std::string expected = last_lines (a_data, 10) + a_data;
  ASSERT_TRUE (c->wait_for_out (expected));
  ASSERT_TRUE (c->wait_for_err ("has become accessible"));
  append_file (a, "more\n");
  ASSERT_TRUE (c->wait_for_out (expected + "more\n"));
  watched.kill_and_reap ();
  ASSERT_TRUE (c->wait_exit ());
  EXPECT_TRUE (same (c->out (), expected + "more\n"));
  EXPECT_EQ (c->err (), diag ("error reading '" + a + "': " + sys (EIO))
                          + diag ("'" + a + "' has become accessible"));
  EXPECT_EQ (c->status (), 1);
}

TEST_F (FollowFault, FailedBlockingModeChangeIsFatal)
{
  for (const std::string rule : {"cmd=F_SETFL,errno=EIO",
                                 "cmd=F_GETFL,errno=EBADF"})
    {
      SCOPED_TRACE (rule);
      Result r = follow_to_end ({"-f", a}, "fcntl:path=" + a + "," + rule);
      EXPECT_FALSE (r.timed_out);
      EXPECT_TRUE (same (r.out, last_lines (a_data, 10)));
      EXPECT_EQ (r.err,
                 diag (a + ": cannot change nonblocking mode: "
                       + sys (rule.find ("EIO") != std::string::npos ? EIO
                                                                     : EBADF)));
      EXPECT_EQ (r.status, 1);
    }
}

// EPERM on a regular file is no failure: the change is tried again at the
// next turns, and the file is followed meanwhile.
TEST_F (FollowFault, EpermOnARegularFileIsRetried)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  auto c = follow ({"-f", a},
                   "fcntl:path=" + a + ",cmd=F_SETFL,errno=EPERM,count=3");
  ASSERT_TRUE (c->wait_for_out (last_lines (a_data, 10)));
  const std::vector<std::string> refused = {"fcntl#", "cmd=4",
                                            "EPERM injected"};
  for (int k = 0; k < 10 && log_lines (log, refused).size () < 3; k++)
    ASSERT_TRUE (quiet_round (*c, log, a));
  ASSERT_TRUE (wait_for_log (refused, 3));
  append_file (a, "one\n");
  EXPECT_TRUE (c->wait_for_out ("one\n"));
  // The fourth attempt succeeds; following goes on as usual.
  ASSERT_TRUE (wait_for_log ({"fcntl#", "cmd=4", "-> 0"}, 1));
  append_file (a, "two\n");
  EXPECT_TRUE (c->wait_for_out ("one\ntwo\n"));
  EXPECT_TRUE (same (c->out (), last_lines (a_data, 10) + "one\ntwo\n"));
  EXPECT_EQ (c->err (), "");
  EXPECT_EQ (log_lines (log, {"fcntl#", "cmd=4", "injected"}).size (), 3u);
  c->kill_and_reap ();
}

// On anything but a regular file EPERM is fatal like any other error.
TEST_F (FollowFault, EpermOnACharacterDeviceIsFatal)
{
  Run_options opts;
  opts.stdin_file = "/dev/null";
  // A watched process keeps the loop nonblocking for a single operand.
  Result r = follow_to_end ({"-f", "--pid=" + std::to_string (getpid ())},
                            "fcntl:fd=0,cmd=F_SETFL,errno=EPERM", opts);
  EXPECT_FALSE (r.timed_out);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, diag ("standard input: cannot change nonblocking mode: "
                          + sys (EPERM)));
  EXPECT_EQ (r.status, 1);
}

// kill (pid, 0) failing with ENOSYS: the warning, and no process watched,
// so a dead process no longer ends the run.
TEST_F (FollowFault, PidNotSupported)
{
  pid_t dead = fork ();
  ASSERT_GE (dead, 0);
  if (dead == 0)
    _exit (0);
  ASSERT_EQ (waitpid (dead, nullptr, 0), dead);
  const std::string pid_arg = "--pid=" + std::to_string (dead);

  // Without the fault the dead process ends the run after one pass.
  Result plain = follow_to_end ({"-f", pid_arg, a}, "");
  EXPECT_EQ (plain.status, 0);
  EXPECT_EQ (plain.err, "");

  unlink (log.c_str ());
  auto c = follow ({"-f", pid_arg, a}, "kill:errno=ENOSYS,nth=1");
  expect_no_process_watched (*c);
}

// With several processes: one warning, and none of them is watched.
TEST_F (FollowFault, PidNotSupportedIsReportedOnceForSeveral)
{
  auto c = follow ({"-f", "--pid=" + ended_process (),
                    "--pid=" + ended_process (), a},
                   "kill:errno=ENOSYS");
  expect_no_process_watched (*c);
}

// Of two processes that have ended, one is made to answer EPERM, as one of
// another user's would: it counts as alive, and the run goes on.  The
// other, found dead, is not asked again.
TEST_F (FollowFault, PidThatMayNotBeSignalledCountsAsAlive)
{
  const std::vector<std::string> pids = {ended_process (), ended_process ()};
  auto c = follow ({"-f", "--pid=" + pids[0], "--pid=" + pids[1], a},
                   "kill:errno=EPERM,fd=" + pids[1]);
  EXPECT_TRUE (c->wait_for_out (last_lines (a_data, 10)));
  ASSERT_TRUE (
      wait_for_log ({"kill#", "pid=" + pids[1] + " ", "EPERM injected"}, 5));
  c->poll ();
  EXPECT_FALSE (c->exited ());
  EXPECT_EQ (c->err (), "");
  // Once at the start, once in the loop.
  EXPECT_EQ (log_lines (log, {"kill#", "pid=" + pids[0] + " "}).size (), 2u);
  c->kill_and_reap ();
}

TEST_F (FollowFault, FailedSleepIsFatal)
{
  Result r = follow_to_end ({"-f", a}, "nanosleep:errno=EINVAL");
  EXPECT_FALSE (r.timed_out);
  EXPECT_TRUE (same (r.out, last_lines (a_data, 10)));
  EXPECT_EQ (r.err, diag ("cannot read realtime clock: " + sys (EINVAL)));
  EXPECT_EQ (r.status, 1);
}

// Sleeps and reads interrupted once each: nothing to see.
TEST_F (FollowFault, InterruptedSleepsAndReads)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  for (const std::string &rule :
       std::vector<std::string>{"nanosleep:errno=EINTR,every=2",
                                "read:errno=EINTR,every=2,path=" + a})
    {
      SCOPED_TRACE (rule);
      write_file (a, a_data);
      unlink (log.c_str ());
      auto c = follow ({"-f", a}, rule);
      ASSERT_TRUE (c->wait_for_out (last_lines (a_data, 10)));
      for (int k = 0; k < 3; k++)
        ASSERT_TRUE (quiet_round (*c, log, a));
      append_file (a, "x1\n");
      EXPECT_TRUE (c->wait_for_out ("x1\n"));
      append_file (a, "x2\n");
      EXPECT_TRUE (c->wait_for_out ("x1\nx2\n"));
      EXPECT_TRUE (same (c->out (), last_lines (a_data, 10) + "x1\nx2\n"));
      EXPECT_EQ (c->err (), "");
      EXPECT_TRUE (fault_fired (log));
      c->kill_and_reap ();
    }
}

TEST_F (FollowFault, ReadErrorInTheLoopIsFatal)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  auto c = follow ({"-f", a}, "read:path=" + a + ",after=nanosleep,nth=1");
  ASSERT_TRUE (c->wait_for_out (last_lines (a_data, 10)));
  ASSERT_TRUE (wait_for_pauses_begun (*c, log, 1));
  append_file (a, "more\n");
  ASSERT_TRUE (c->wait_exit (10s));
  EXPECT_TRUE (same (c->out (), last_lines (a_data, 10)));
  EXPECT_EQ (c->err (), diag ("error reading '" + a + "': " + sys (EIO)));
  EXPECT_EQ (c->status (), 1);
}

// After a truncation notice the seek to the new end fails: fatal.
TEST_F (FollowFault, FailedSeekAfterTruncation)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  auto c = follow ({"-f", a}, "lseek:path=" + a
                                  + ",whence=SEEK_SET,after=nanosleep,nth=1");
  ASSERT_TRUE (c->wait_for_out (last_lines (a_data, 10)));
  ASSERT_TRUE (wait_for_pauses_begun (*c, log, 1));
  // One call shrinks the file to 50 bytes: a rewrite would let lorp see it
  // empty on the way and seek to 0 instead.
  ASSERT_EQ (truncate (a.c_str (), 50), 0);
  ASSERT_TRUE (c->wait_exit (10s));
  EXPECT_TRUE (same (c->out (), last_lines (a_data, 10)));
  EXPECT_EQ (c->err (), diag (a + ": file truncated")
                          + diag (a + ": cannot seek to offset 50: "
                                  + sys (EIO)));
  EXPECT_EQ (c->status (), 1);
}

// The re-check by name opens the file again (descriptor 4 next to the
// followed 3) and closes the new descriptor: that close fails.
TEST_F (FollowFault, FailedCloseInARecheck)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  auto c = follow ({"--follow=name", "--max-unchanged-stats=0", a},
                   "close:path=" + a + ",nth=1");
  ASSERT_TRUE (c->wait_for_out (last_lines (a_data, 10)));
  EXPECT_TRUE (c->wait_for_err ("closing"));
  append_file (a, "more\n");
  EXPECT_TRUE (c->wait_for_out ("more\n"));
  EXPECT_TRUE (same (c->out (), last_lines (a_data, 10) + "more\n"));
  EXPECT_EQ (c->err (), diag ("closing " + a + " (fd=4): " + sys (EIO)));
  c->kill_and_reap ();
}

// The re-check's status query of the freshly opened name fails: reported
// with the system's text (the open itself worked, so not "inaccessible"
// even with --retry) and the record is closed, holding on to the file it
// followed.  With -F the next re-check finds that same file again and goes
// on where it stopped; by name alone nothing is left to follow.
TEST_F (FollowFault, FailedStatusQueryInARecheck)
{
  const std::string rule = "fstat:fd=4,nth=1";
  auto c = follow ({"-F", "--max-unchanged-stats=0", a}, rule);
  EXPECT_TRUE (c->wait_for_err ("has become accessible"));
  append_file (a, "more\n");
  const std::string expected = last_lines (a_data, 10) + "more\n";
  EXPECT_TRUE (c->wait_for_out (expected));
  EXPECT_TRUE (same (c->out (), expected));
  EXPECT_EQ (c->err (), diag (a + ": " + sys (EIO))
                          + diag ("'" + a + "' has become accessible"));
  c->kill_and_reap ();

  write_file (a, a_data);
  Result r = follow_to_end ({"--follow=name", "--max-unchanged-stats=0", a},
                            rule);
  EXPECT_FALSE (r.timed_out);
  EXPECT_TRUE (same (r.out, last_lines (a_data, 10)));
  EXPECT_EQ (r.err, diag (a + ": " + sys (EIO)) + diag ("no files remaining"));
  EXPECT_EQ (r.status, 0);
}

// With --retry a name that cannot be opened any more is reported once as
// inaccessible; when it opens again it has become accessible, and output
// goes on from where it stopped, since the name leads to the same file.
TEST_F (FollowFault, FailedOpenInARecheckWithRetry)
{
  auto c = follow ({"-F", "--max-unchanged-stats=0", a},
                   "open:path=" + a + ",nth=2,errno=EACCES");
  EXPECT_TRUE (c->wait_for_err ("has become accessible"));
  append_file (a, "more\n");
  const std::string expected = last_lines (a_data, 10) + "more\n";
  EXPECT_TRUE (c->wait_for_out (expected));
  EXPECT_TRUE (same (c->out (), expected));
  EXPECT_EQ (c->err (), inaccessible (a, EACCES)
                            + diag ("'" + a + "' has become accessible"));
  c->kill_and_reap ();
}

// A re-check that finds no descriptor free looks the name up without one:
// while it leads to the file followed, the record goes on being followed
// through its own descriptor, and nothing is reported.
TEST_F (FollowFault, RecheckOutOfDescriptorsKeepsTheRecord)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  for (const char *mode : {"-F", "--follow=name"})
    for (int err : {EMFILE, ENFILE})
      {
        SCOPED_TRACE (std::string (mode) + " " + sys (err));
        std::remove (log.c_str ());
        write_file (a, a_data);
        const std::string fail = "open:path=" + a + ",errno="
                                 + std::to_string (err) + ",count=2,from=";
        // Opens 2 and 3 fail, 4 and 5 work, 6 and 7 fail.
        auto c = follow ({mode, "--max-unchanged-stats=0", a},
                         fail + "2;" + fail + "6");
        // Re-checks come with the passes that find the file unchanged,
        // and in the event mode, where no pass looks at it, after the
        // grace that each change of its time begins.
        const bool events = built_with_events () && !polling_mode ();
        const std::vector<std::string> opens = {"open#", "path=" + a};
        ASSERT_TRUE (eventually ([&] {
          return (!events || quiet_round (*c, log, a))
                 && log_lines (log, opens).size () >= 9;
        }));
        append_file (a, "more\n");
        const std::string expected = last_lines (a_data, 10) + "more\n";
        EXPECT_TRUE (c->wait_for_out (expected));
        EXPECT_TRUE (same (c->out (), expected));
        // The name, looked up without a descriptor, still leads to the
        // file followed: nothing to report.
        EXPECT_EQ (c->err (), "");
        c->kill_and_reap ();
      }
}

// An initial open that finds no descriptor free is retried like that of an
// inaccessible name, silently, until it works.
TEST_F (FollowFault, InitialOpenOutOfDescriptorsIsRetried)
{
  struct Case
  {
    std::vector<std::string> mode;
    std::string warning;
  };
  const std::vector<Case> cases = {
    {{"-F"}, ""},
    {{"-f", "--retry"},
     diag ("warning: --retry only effective for the initial open")},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.mode[0]);
      std::vector<std::string> args = k.mode;
      args.push_back (a);
      auto c = follow (args, "open:path=" + a + ",errno=EMFILE,count=3");
      EXPECT_TRUE (c->wait_for_out (a_data));
      EXPECT_TRUE (c->wait_for_err ("has become accessible"));
      EXPECT_TRUE (same (c->out (), a_data));
      EXPECT_EQ (c->err (),
                 k.warning
                     + diag ("cannot open '" + a
                             + "' for reading: " + sys (EMFILE))
                     + diag ("'" + a + "' has become accessible"));
      c->kill_and_reap ();
    }
}

// Descriptors 0 to 2, a's, the event queue's (where lorp waits for
// events) and the fault log's, the highest: not one more, so that b, made
// once lorp follows a, cannot be opened.  Following raises the soft limit
// to the hard one, so both go down.
Run_options
no_descriptor_for_b ()
{
  Run_options opts;
  const rlim_t n = polling_mode () ? 5 : 6;
  opts.in_child = [n] {
    const rlimit limit = {n, n};
    if (setrlimit (RLIMIT_NOFILE, &limit) != 0)
      _exit (126);
  };
  return opts;
}

// The lines of the log that tried to open path.
std::vector<std::string>
opens_of (const std::string &log, const std::string &path)
{
  return log_lines (log, {"open#", "path=" + path + " "});
}

// For each open of path after the first, from the n-th on, how many
// pauses the log shows between it and the one before.
std::vector<std::size_t>
pauses_between_opens (const std::string &log, const std::string &path,
                      std::size_t n)
{
  std::vector<std::size_t> gaps;
  std::size_t opens = 0, pauses = 0;
  for (const std::string &line : log_lines (log, {"#"}))
    if (line.rfind ("nanosleep#", 0) == 0)
      pauses++;
    else if (line.rfind ("open#", 0) == 0
             && line.find ("path=" + path + " ") != std::string::npos)
      {
        if (++opens > n)
          gaps.push_back (pauses);
        pauses = 0;
      }
  return gaps;
}

// The run polls every record in every pass: no change reports, or reports
// that reach it garbled, which give them up.
bool
every_pass_walks_every_record ()
{
  return !built_with_events () || polling_mode ()
         || event_mode_with_garbled_reports ();
}

// A name that finds no descriptor free is tried again after the interval,
// then after twice as long each time, not in every pass.  In the event
// mode no pass walks it meanwhile: a pause ends only for its next try.
TEST_F (FollowFault, OpenThatLacksADescriptorBacksOff)
{
  const std::string b = dir.file ("b");
  auto c = follow ({"-F", a, b}, "", no_descriptor_for_b ());
  ASSERT_TRUE (c->wait_for_out (header (a, true) + last_lines (a_data, 10)));
  // While b is missing, it is looked up in every pass of a run that polls.
  const std::size_t missing = opens_of (log, b).size ();
  write_file (b, "b1\n");
  const auto n_tries = [&] (std::size_t n) {
    return c->wait_for ([&] (const std::string &, const std::string &) {
      return opens_of (log, b).size () >= missing + n;
    });
  };
  // The first try (and one more that may have found b missing), then
  // tries after 1, 3, 7, 15 and 31 intervals: the last four of them at
  // least 2 + 4 + 8 + 16 intervals apart, 1.5 s, where there would be 4
  // intervals without the back-off.
  ASSERT_TRUE (n_tries (3));
  const auto third = std::chrono::steady_clock::now ();
  ASSERT_TRUE (n_tries (7));
  EXPECT_GE (std::chrono::steady_clock::now () - third, 1200ms);
  std::vector<std::string> tries = opens_of (log, b);
  tries.erase (tries.begin (), tries.begin () + missing);
  for (const std::string &t : tries)
    EXPECT_NE (t.find ("EMFILE"), std::string::npos) << t;
  const std::vector<std::size_t> gaps
      = pauses_between_opens (log, b, missing + 2);
  ASSERT_GE (gaps.size (), 4u);
  for (std::size_t k = 0; k < gaps.size (); k++)
    {
      SCOPED_TRACE (k);
      if (every_pass_walks_every_record ())
        // A pass per interval: the wait doubles from one try to the next.
        EXPECT_GE (gaps[k], k == 0 ? 1 : 2 * gaps[k - 1] - 1);
      else
        // The pause that ends for the try, and one that a report of b's
        // making or writing may have ended.
        EXPECT_LE (gaps[k], 2u);
    }
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), header (a, true) + last_lines (a_data, 10));
}

// Names that wait for a descriptor try in array order, and a round of
// tries stops at the first that still finds none: while b finds none, c
// and d are not tried at all; once a's descriptor is given back, b takes
// it and c, the next, finds none again, so d is still not tried.
TEST_F (FollowFault, ARoundOfTriesStopsAtTheFirstNameThatFindsNone)
{
  // Where the event mode is given up at its first report, the report
  // queue's descriptor comes free, and the limit counted for it lets c in.
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const std::string b = dir.file ("b");
  const std::string c_name = dir.file ("c");
  const std::string d = dir.file ("d");
  auto c = follow ({"-F", "--max-unchanged-stats=0", a, b, c_name, d}, "",
                   no_descriptor_for_b ());
  const std::string out = header (a, true) + last_lines (a_data, 10);
  ASSERT_TRUE (c->wait_for_out (out));
  for (const std::string &name : {b, c_name, d})
    write_file (name, "new\n");
  // Each has tried once since it was made (an open that found no
  // descriptor: its stat found it there) when b has tried four times.
  const std::size_t b_before = opens_of (log, b).size ();
  ASSERT_TRUE (c->wait_for ([&] (const std::string &, const std::string &) {
    return opens_of (log, b).size () >= b_before + 4;
  }));
  const std::size_t c_tries = opens_of (log, c_name).size ();
  const std::size_t d_tries = opens_of (log, d).size ();
  const std::size_t b_tries = opens_of (log, b).size ();
  ASSERT_TRUE (c->wait_for ([&] (const std::string &, const std::string &) {
    return opens_of (log, b).size () >= b_tries + 2;
  }));
  EXPECT_EQ (opens_of (log, c_name).size (), c_tries);
  EXPECT_EQ (opens_of (log, d).size (), d_tries);
  ASSERT_EQ (unlink (a.c_str ()), 0);
  ASSERT_TRUE (c->wait_for_out (out + header (b, false) + "new\n"))
      << c->err ();
  ASSERT_TRUE (c->wait_for ([&] (const std::string &, const std::string &) {
    return opens_of (log, c_name).size () > c_tries;
  }));
  for (const std::string &t : opens_of (log, c_name))
    EXPECT_NE (t.find ("EMFILE"), std::string::npos) << t;
  EXPECT_EQ (opens_of (log, d).size (), d_tries);
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out + header (b, false) + "new\n");
}

// A name that waits for a descriptor is opened as soon as the run gives
// one back, here a's, whose name went, without waiting out its back-off.
TEST_F (FollowFault, NameThatWaitsForADescriptorOpensOnceOneIsGivenBack)
{
  const std::string b = dir.file ("b");
  auto c = follow ({"-F", "--max-unchanged-stats=0", a, b}, "",
                   no_descriptor_for_b ());
  const std::string out = header (a, true) + last_lines (a_data, 10);
  ASSERT_TRUE (c->wait_for_out (out));
  const std::size_t missing = opens_of (log, b).size ();
  write_file (b, "b1\n");
  // Seven tries since: the next waits at least 32 intervals.
  ASSERT_TRUE (c->wait_for ([&] (const std::string &, const std::string &) {
    return opens_of (log, b).size () >= missing + 7;
  }));
  ASSERT_EQ (unlink (a.c_str ()), 0);
  ASSERT_TRUE (c->wait_for_out (out + header (b, false) + "b1\n"))
      << c->err ();
  // a's descriptor (3) went, then b was opened on it with no pause in
  // between.
  const std::vector<std::string> calls = log_lines (log, {"#"});
  std::size_t opened = calls.size (), closed = calls.size ();
  for (std::size_t k = 0; k < calls.size () && opened == calls.size (); k++)
    if (calls[k].rfind ("open#", 0) == 0
        && calls[k].find ("path=" + b + " ") != std::string::npos
        && calls[k].find (" -> 3") != std::string::npos)
      opened = k;
  ASSERT_LT (opened, calls.size ()) << "b never opened";
  for (std::size_t k = opened; k-- > 0 && closed == calls.size ();)
    if (calls[k].rfind ("close#", 0) == 0
        && calls[k].find (" fd=3 ") != std::string::npos)
      closed = k;
  ASSERT_LT (closed, calls.size ()) << "descriptor 3 never closed";
  std::string pauses;
  for (std::size_t k = closed; k < opened; k++)
    if (calls[k].rfind ("nanosleep#", 0) == 0)
      pauses += calls[k] + "\n";
  EXPECT_EQ (pauses, "");
  c->kill_and_reap ();
}

// A name that could not be opened at the start for another reason than its
// absence: when it opens, it "has become accessible" and is shown whole.
TEST_F (FollowFault, InitialOpenFailureThenAccessible)
{
  auto c = follow ({"-F", a}, "open:path=" + a + ",nth=1,errno=EACCES");
  EXPECT_TRUE (c->wait_for_out (a_data));
  EXPECT_TRUE (c->wait_for_err ("has become accessible"));
  EXPECT_TRUE (same (c->out (), a_data));
  EXPECT_EQ (c->err (),
             diag ("cannot open '" + a + "' for reading: " + sys (EACCES))
               + diag ("'" + a + "' has become accessible"));
  c->kill_and_reap ();
}

// Flushing standard output fails at the first pass without data: fatal,
// with the system's text; the exit-time check then tells that output was
// lost, without it.
TEST_F (FollowFault, FailedFlushInTheLoop)
{
  Run_options opts;
  opts.stdout_file = "/dev/full";
  Result r = follow_to_end ({"-f", a}, "", opts);
  EXPECT_FALSE (r.timed_out);
  EXPECT_EQ (r.err, diag ("write error: " + sys (ENOSPC)) + diag ("write error"));
  EXPECT_EQ (r.status, 1);
}

// A start offset far beyond the end of a 10-byte file: the follow loop
// counts where its descriptor stands itself, instead of asking the kernel
// after every copy.  Output starts at byte 1000 once the file reaches it,
// and passes over the untouched file are no truncation.
TEST_F (FollowFault, StartOffsetBeyondTheEndIsCountedWithoutSeeking)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const std::string f = dir.write ("f", "0123456789");
  auto c = follow ({"-f", "-c", "+1000", f}, "");
  ASSERT_TRUE (wait_for_pauses_begun (*c, log, 1));
  ASSERT_TRUE (quiet_round (*c, log, f));
  append_file (f, std::string (985, 's'));
  for (int k = 0; k < 3; k++)
    ASSERT_TRUE (quiet_round (*c, log, f));
  EXPECT_EQ (c->out (), "");
  // Byte 1000 is at offset 999.
  append_file (f, "ssssABC\n");
  ASSERT_TRUE (c->wait_for_out ("ABC\n"));
  append_file (f, "DEF\n");
  ASSERT_TRUE (c->wait_for_out ("ABC\nDEF\n"));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), "ABC\nDEF\n");
  EXPECT_EQ (c->err (), "");
  // No seek from the current position once the loop has paused.
  std::istringstream lines (read_file (log));
  std::string line;
  bool following = false;
  std::size_t seeks = 0;
  while (std::getline (lines, line))
    {
      following |= line.rfind ("waits ", 0) == 0;
      seeks += following && line.rfind ("lseek#", 0) == 0
               && line.find (" whence=1 ") != std::string::npos;
    }
  EXPECT_EQ (seeks, 0u);
}

}  // namespace
