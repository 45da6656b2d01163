// The pause of the follow loop below the loop, on the scripted kernel seam:
// reports and process ends are handed in by the test and the clock is the
// test's, so that each case says exactly when the pause ends and why.
#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"
#include "src/file_spec.hpp"
#include "src/follow/events.hpp"
#include "src/follow/retired.hpp"
#include "src/follow/wait.hpp"
#include "src/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scripted_events.hpp"
#include "tests/support/settings_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lorp;
using lorp_test::clock_now;
using lorp_test::queue_report;
using lorp_test::set_clock;
using lorp_test::watch_of;

constexpr pid_t writer = 4242;

// Seconds from a to b.
double
seconds_between (timespec a, timespec b)
{
  return static_cast<double> (b.tv_sec - a.tv_sec)
         + static_cast<double> (b.tv_nsec - a.tv_nsec) / 1e9;
}

Change_report
file_report (int wd)
{
  Change_report r;
  r.wd = wd;
  return r;
}

class Pause_test : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    lorp_test::reset_scripted_events ();
    follow_mode = Follow_name;
    forever = true;
  }

  void
  TearDown () override
  {
    for (File_spec &f : files_)
      if (f.fd >= 0)
        close (f.fd);
    for (const int fd : peers_)
      close (fd);
  }

  // A followed socket, open, whose other end is returned: what is written
  // there makes the record's descriptor ready.
  int
  add_socket ()
  {
    int sv[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0)
      return -1;
    peers_.push_back (sv[1]);
    names_.push_back (tmp_.file ("socket"));
    File_spec f;
    struct stat st;
    if (fstat (sv[0], &st) != 0)
      return -1;
    record_open_fd (&f, sv[0], 0, &st, 0);
    files_.push_back (f);
    return sv[1];
  }

  // A followed file, open, under the name dir/base in the temporary
  // directory (dir made if missing).
  void
  add_file (const std::string &dir, const std::string &base)
  {
    const std::string d = tmp_.file (dir);
    mkdir (d.c_str (), 0755);
    names_.push_back (d + "/" + base);
    lorp_test::write_file (names_.back (), "");
    File_spec f;
    const int fd = open (names_.back ().c_str (), O_RDONLY);
    struct stat st;
    ASSERT_EQ (fstat (fd, &st), 0);
    record_open_fd (&f, fd, 0, &st, 0);
    files_.push_back (f);
  }

  // Start the wait and run the first full pass, which it asks for at once.
  void
  start (double interval)
  {
    for (std::size_t i = 0; i < files_.size (); i++)
      files_[i].name = names_[i].c_str ();
    retired_.resize (files_.size ());
    start_follow_wait (&w_, files_.data (), files_.size (), interval, false);
    ASSERT_TRUE (waiting_for_events (&w_));
    // Whatever standard output the tests run with: no reader to watch.
    w_.pause.watch_stdout = false;
    ASSERT_EQ (pause (), Wake::full_pass);
    full_pass ();
  }

  void
  full_pass ()
  {
    std::vector<Turn> t;
    if (begin_full_pass (&w_, files_.data (), &t))
      {
        (void)take_look_up_due (&w_.watches);
        for (std::size_t i = 0; i < files_.size (); i++)
          update_record_watch (&w_, files_.data (), &retired_[i], i, true);
      }
    else
      for (const Turn &k : t)
        update_record_watch (&w_, files_.data (), &retired_[k.i], k.i,
                             k.pass);
    end_full_pass (&w_);
    pass_end_ = clock_now ();
  }

  Wake
  pause ()
  {
    return pause_until_change (&w_, files_.data ());
  }

  // The turns that the pause ended with.
  std::vector<Turn>
  turns ()
  {
    std::vector<Turn> t;
    take_turns (&w_, &t);
    return t;
  }

  int
  file_watch (std::size_t i) const
  {
    return w_.watches.table.records[i].file_wd;
  }

  // Reports on record 0 that end two pauses close together: the hold-off
  // starts.
  void
  start_holding_off ()
  {
    for (int k = 0; k < 2; k++)
      {
        queue_report (file_report (file_watch (0)));
        ASSERT_EQ (pause (), Wake::turns);
        ASSERT_EQ (turns ().size (), 1u);
      }
    ASSERT_TRUE (w_.pause.hold_off.on);
  }

  lorp_test::Settings_guard settings_;
  lorp_test::Temp_dir tmp_;
  std::vector<std::string> names_;
  std::vector<File_spec> files_;
  std::vector<Retired_files> retired_;
  std::vector<int> peers_;
  Follow_wait w_;
  timespec pass_end_ = {0, 0};
};

bool
never_ended ()
{
  return clock_now ().tv_sec == std::numeric_limits<time_t>::max ();
}

// What ends a pause, and when, at an interval of one second after a full
// pass: the interval's end (only with a file to poll, one on a remote file
// system), a report on a followed file, a process's end, a held line's
// deadline (only before the next full pass), and the looks at a process
// that has ended but is not yet reaped.  after < 0: nothing ends it.
struct Pause_case
{
  const char *what;
  bool remote;
  bool report;
  bool process_ends;
  double release_in;
  Wake wake;
  double after;
  std::size_t n_turns;
};

class Pause_choice : public Pause_test,
                     public ::testing::WithParamInterface<Pause_case>
{
};

TEST_P (Pause_choice, EndsWithTheRightWakeAtTheRightTime)
{
  const Pause_case &c = GetParam ();
  pid = {writer};
  if (c.remote)
    lorp_test::make_remote (tmp_.file ("d"));
  add_file ("d", "log");
  start (1);
  const timespec begin = clock_now ();
  if (c.report)
    queue_report (file_report (file_watch (0)));
  if (c.process_ends)
    lorp_test::end_process (writer);
  if (c.release_in > 0)
    hold_lines_until (
        &w_, timespec_add_saturating (begin, dtotimespec (c.release_in)));
  EXPECT_EQ (pause (), c.wake) << c.what;
  if (c.after < 0)
    EXPECT_TRUE (never_ended ()) << c.what;
  else
    EXPECT_DOUBLE_EQ (seconds_between (begin, clock_now ()), c.after)
        << c.what;
  EXPECT_EQ (turns ().size (), c.n_turns) << c.what;
}

INSTANTIATE_TEST_SUITE_P (
    Pause, Pause_choice,
    ::testing::Values (
        Pause_case{"nothing", true, false, false, 0, Wake::full_pass, 1, 0},
        Pause_case{"nothing, nothing polled", false, false, false, 0,
                   Wake::full_pass, -1, 0},
        Pause_case{"a report", false, true, false, 0, Wake::turns, 0, 1},
        Pause_case{"a process ends", false, false, true, 0,
                   Wake::process_check, 0, 0},
        Pause_case{"a held line", true, false, false, 0.3, Wake::turns, 0.3,
                   0},
        Pause_case{"a held line after the pass", true, false, false, 1.5,
                   Wake::full_pass, 1, 0},
        Pause_case{"a held line, nothing polled", false, false, false, 1.5,
                   Wake::turns, 1.5, 0}));

// A process whose end was reported is looked at after a millisecond, then
// two, then four, until kill no longer finds it.
TEST_F (Pause_test, AnEndedProcessIsLookedAtSoonThenLessOften)
{
  pid = {writer};
  add_file ("d", "log");
  start (1);
  lorp_test::end_process (writer);
  ASSERT_EQ (pause (), Wake::process_check);
  for (const double gap : {0.001, 0.002, 0.004})
    {
      const timespec before = clock_now ();
      EXPECT_EQ (pause (), Wake::process_check);
      EXPECT_DOUBLE_EQ (seconds_between (before, clock_now ()), gap);
    }
}

// Reports that end two pauses close together start the hold-off: the next
// pause lets a millisecond pass before it takes its reports.  A hold-off
// that brings nothing ends it, and the pause waits for reports again.
TEST_F (Pause_test, CloseReportsHoldOffUntilOneBringsNothing)
{
  add_file ("d", "log");
  start (1);
  ASSERT_NO_FATAL_FAILURE (start_holding_off ());

  timespec before = clock_now ();
  queue_report (file_report (file_watch (0)));
  EXPECT_EQ (pause (), Wake::turns);
  EXPECT_DOUBLE_EQ (seconds_between (before, clock_now ()), 0.001);
  EXPECT_EQ (turns ().size (), 1u);
  EXPECT_TRUE (w_.pause.hold_off.on);

  // Nothing comes: one hold-off finds nothing, then a wait that nothing
  // ends, since nothing is polled: the read of the next reports.
  const std::size_t quiet = lorp_test::quiet_waits ();
  const std::size_t in_read = lorp_test::waits_in_read ();
  (void)pause ();
  EXPECT_FALSE (w_.pause.hold_off.on);
  EXPECT_EQ (lorp_test::quiet_waits (), quiet + 1);
  EXPECT_EQ (lorp_test::waits_in_read (), in_read + 1);
  EXPECT_TRUE (never_ended ());
}

// A pause that only reports can end waits in the read of the queue, one
// call; anything else it has to watch or a deadline makes it poll: a
// reader of standard output, a watched process, a file to poll, a line
// held back, a device's input.  Once the descriptor blocks, no read is
// made on an empty queue (the scripted seam aborts on one), in holds-off
// and passes alike.
struct Wait_case
{
  const char *what;
  bool watch_stdout;
  bool process;
  bool remote;
  bool held_line;
  bool device;
  bool in_read;
};

class Wait_choice : public Pause_test,
                    public ::testing::WithParamInterface<Wait_case>
{
};

TEST_P (Wait_choice, WaitsInTheReadOnlyWhenNothingElseCanEndThePause)
{
  const Wait_case &c = GetParam ();
  if (c.process)
    pid = {writer};
  if (c.remote)
    lorp_test::make_remote (tmp_.file ("r"));
  add_file ("d", "log");
  add_file ("r", "log");
  if (c.device)
    {
      ASSERT_GE (add_socket (), 0);
    }
  start (1);
  w_.pause.watch_stdout = c.watch_stdout;
  if (c.held_line)
    hold_lines_until (&w_,
                      timespec_add_saturating (clock_now (), dtotimespec (5)));
  // A report, then a quiet pause, then two reports close together that
  // start the hold-off, and a pass.
  queue_report (file_report (file_watch (0)));
  EXPECT_EQ (pause (), Wake::turns) << c.what;
  EXPECT_EQ (turns ().size (), 1u) << c.what;
  for (int k = 0; k < 3; k++)
    {
      queue_report (file_report (file_watch (0)));
      EXPECT_EQ (pause (), Wake::turns) << c.what;
      EXPECT_EQ (turns ().size (), 1u) << c.what;
    }
  full_pass ();
  EXPECT_EQ (lorp_test::reports_block (), c.in_read) << c.what;
  EXPECT_EQ (lorp_test::waits_in_read () > 0, c.in_read) << c.what;
}

INSTANTIATE_TEST_SUITE_P (
    Pause, Wait_choice,
    ::testing::Values (
        Wait_case{ "only reports", false, false, false, false, false, true },
        Wait_case{ "a reader of standard output", true, false, false, false,
                   false, false },
        Wait_case{ "a watched process", false, true, false, false, false,
                   false },
        Wait_case{ "a polled file", false, false, true, false, false, false },
        Wait_case{ "a held line", false, false, false, true, false, false },
        Wait_case{ "a device waiting for input", false, false, false, false,
                   true, false }));

// Only a record that reports do not cover is polled: one on a remote file
// system, here, between two local ones.  The pass after the interval
// covers it alone, merged with the records that reports named, in array
// order; a record named only by a report does not count as passed.
TEST_F (Pause_test, APassCoversThePolledRecordsAndTheNamedOnes)
{
  lorp_test::make_remote (tmp_.file ("r"));
  add_file ("d", "log");
  add_file ("r", "log");
  add_file ("e", "log");
  start (1);
  EXPECT_EQ (poll_reason (&w_.watches, 0), Poll_why{});
  EXPECT_EQ (poll_reason (&w_.watches, 1).reason, Poll_reason::unreported_fs);
  EXPECT_STREQ (poll_reason (&w_.watches, 1).fs_name, "NFS");
  EXPECT_FALSE (record_polled (&w_, 0));
  EXPECT_TRUE (record_polled (&w_, 1));
  EXPECT_FALSE (record_polled (&w_, 2));

  // A report on a local file ends the pause at once, without a pass.
  queue_report (file_report (file_watch (2)));
  ASSERT_EQ (pause (), Wake::turns);
  const std::vector<Turn> named = turns ();
  ASSERT_EQ (named.size (), 1u);
  EXPECT_FALSE (named[0].pass);
  ASSERT_EQ (pause (), Wake::full_pass);
  EXPECT_DOUBLE_EQ (seconds_between (pass_end_, clock_now ()), 1);
  // The pause has just seen the queue empty: the pass does not read it,
  // and what came since ends the next pause at once.
  queue_report (file_report (file_watch (2)));
  const std::size_t reads = lorp_test::report_reads ();
  std::vector<Turn> t;
  ASSERT_FALSE (begin_full_pass (&w_, files_.data (), &t));
  EXPECT_EQ (lorp_test::report_reads (), reads);
  ASSERT_EQ (t.size (), 1u);
  EXPECT_EQ (t[0].i, 1u);
  EXPECT_TRUE (t[0].pass_only);
  end_full_pass (&w_);
  pass_end_ = clock_now ();
  ASSERT_EQ (pause (), Wake::turns);
  ASSERT_EQ (turns ().size (), 1u);
  EXPECT_DOUBLE_EQ (seconds_between (pass_end_, clock_now ()), 0);

  // A pass due before the pause looks at the queue reads it, and the
  // reports it finds join the pass, merged in array order.
  set_clock (timespec_add_saturating (clock_now (), dtotimespec (2)));
  queue_report (file_report (file_watch (0)));
  queue_report (file_report (file_watch (2)));
  ASSERT_EQ (pause (), Wake::full_pass);
  ASSERT_FALSE (begin_full_pass (&w_, files_.data (), &t));
  ASSERT_EQ (t.size (), 3u);
  for (std::size_t k = 0; k < t.size (); k++)
    {
      EXPECT_EQ (t[k].i, k);
      EXPECT_EQ (t[k].pass, k == 1);
      EXPECT_EQ (t[k].pass_only, k == 1);
    }
}

// A pass that finds a remote file unchanged may skip its turn only where
// that turn would leave the watches alone: with the watch standing for
// the file the record has, by name with the name's directory watched.  A
// local file is not polled at all.
class Steady_poll : public Pause_test,
                    public ::testing::WithParamInterface<Follow_mode>
{
};

TEST_P (Steady_poll, ARemoteFileWhoseWatchesStandIsPolledSteadily)
{
  follow_mode = GetParam ();
  lorp_test::make_remote (tmp_.file ("r"));
  add_file ("d", "log");
  add_file ("r", "log");
  start (1);
  EXPECT_FALSE (steadily_polled (&w_.watches, &files_[0], 0));
  EXPECT_TRUE (steadily_polled (&w_.watches, &files_[1], 1));
  // The record took another file that its watch is not yet on.
  files_[1].ino++;
  EXPECT_FALSE (steadily_polled (&w_.watches, &files_[1], 1));
  files_[1].ino--;
  // By name, a name left begins a grace, which its turn is to end.
  if (follow_mode == Follow_name)
    {
      name_left (&w_.watches, 1);
      EXPECT_FALSE (steadily_polled (&w_.watches, &files_[1], 1));
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, Steady_poll,
                          ::testing::Values (Follow_descriptor, Follow_name));

// Reports were lost: the next pass covers every record.
TEST_F (Pause_test, AfterLostReportsThePassCoversEveryRecord)
{
  lorp_test::make_remote (tmp_.file ("r"));
  add_file ("d", "log");
  add_file ("r", "log");
  start (1);
  Change_report lost;
  lost.overflow = true;
  queue_report (lost);
  EXPECT_EQ (pause (), Wake::full_pass);
  std::vector<Turn> t;
  EXPECT_TRUE (begin_full_pass (&w_, files_.data (), &t));
}

// The directory of a followed name moved away and made again: watched
// again at the report, and the name looked up at once.
TEST_F (Pause_test, AReplacedDirectoryIsWatchedAgainAtOnce)
{
  add_file ("d", "log");
  start (1);
  const std::string d = tmp_.file ("d");
  const int old = watch_of (d);
  ASSERT_GE (old, 0);
  ASSERT_EQ (rename (d.c_str (), tmp_.file ("d.old").c_str ()), 0);
  ASSERT_EQ (mkdir (d.c_str (), 0755), 0);
  Change_report moved = file_report (old);
  moved.self = true;
  moved.moved = true;
  queue_report (moved);

  const timespec before = clock_now ();
  EXPECT_EQ (pause (), Wake::turns);
  EXPECT_DOUBLE_EQ (seconds_between (before, clock_now ()), 0);
  const std::vector<Turn> t = turns ();
  ASSERT_EQ (t.size (), 1u);
  EXPECT_TRUE (t[0].look_up);
  const int now_watched = watch_of (d);
  EXPECT_GE (now_watched, 0);
  EXPECT_NE (now_watched, old);
  EXPECT_EQ (w_.watches.table.records[0].dir_wd, now_watched);
}

// The name that its file left is looked up once its grace is over: the
// interval, here 2 s, within a quarter of a second and one second.
TEST_F (Pause_test, ARemovalGraceEndsTheWaitWithALookUp)
{
  add_file ("d", "log");
  start (2);
  Change_report left = file_report (watch_of (tmp_.file ("d")));
  left.left = true;
  queue_report (left, "log");
  const timespec begin = clock_now ();
  ASSERT_EQ (pause (), Wake::turns);
  ASSERT_EQ (turns ().size (), 1u);
  EXPECT_TRUE (in_grace (&w_.watches, 0));

  EXPECT_EQ (pause (), Wake::turns);
  EXPECT_DOUBLE_EQ (seconds_between (begin, clock_now ()), 1);
  const std::vector<Turn> t = turns ();
  ASSERT_EQ (t.size (), 1u);
  EXPECT_TRUE (t[0].grace_over);
}

// A turn of record i, as the loop takes it: read_data says whether its
// read found something (its size grows by what was read).
void
device_turn (Follow_wait *w, std::vector<File_spec> *files,
             std::vector<Retired_files> *retired, std::size_t i,
             bool read_data, bool pass)
{
  if (read_data)
    {
      char buf[64];
      const ssize_t n = read ((*files)[i].fd, buf, sizeof buf);
      ASSERT_GT (n, 0);
      (*files)[i].size += n;
    }
  update_record_watch (w, files->data (), &(*retired)[i], i, pass);
}

// A socket (or character device) waits in the poll set: what arrives there
// ends the pause at once with its turn.  A turn that the poll set gave and
// that read nothing (an end of file, a hang-up, always ready) has it
// polled every interval instead, so that a descriptor still ready ends no
// pause; a pass whose read finds data puts it back in the poll set.
TEST_F (Pause_test, ADeviceWaitsInThePollSetWhileItsReadsFindData)
{
  follow_mode = Follow_descriptor;
  add_file ("d", "log");
  const int peer = add_socket ();
  ASSERT_GE (peer, 0);
  start (1);
  EXPECT_TRUE (waits_for_input (&w_.watches, 1));
  EXPECT_FALSE (waits_for_input (&w_.watches, 0));
  EXPECT_FALSE (record_polled (&w_, 1));
  EXPECT_FALSE (pass_wanted (&w_.watches));

  const auto ends_at_once_with_its_turn = [&] {
    const timespec before = clock_now ();
    EXPECT_EQ (pause (), Wake::turns);
    EXPECT_DOUBLE_EQ (seconds_between (before, clock_now ()), 0);
    const std::vector<Turn> t = turns ();
    ASSERT_EQ (t.size (), 1u);
    EXPECT_EQ (t[0].i, 1u);
    EXPECT_FALSE (t[0].pass);
  };

  // Input, read: it waits in the poll set again.
  ASSERT_EQ (write (peer, "a", 1), 1);
  ends_at_once_with_its_turn ();
  device_turn (&w_, &files_, &retired_, 1, true, false);
  EXPECT_TRUE (waits_for_input (&w_.watches, 1));
  EXPECT_FALSE (record_polled (&w_, 1));

  // Ready, but the turn read nothing: polled from now on.
  ASSERT_EQ (write (peer, "b", 1), 1);
  ends_at_once_with_its_turn ();
  device_turn (&w_, &files_, &retired_, 1, false, false);
  EXPECT_FALSE (waits_for_input (&w_.watches, 1));
  EXPECT_EQ (poll_reason (&w_.watches, 1).reason, Poll_reason::device);
  EXPECT_TRUE (record_polled (&w_, 1));

  // Still ready, it ends no pause: the interval does, with its pass.
  EXPECT_EQ (pause (), Wake::full_pass);
  EXPECT_DOUBLE_EQ (seconds_between (pass_end_, clock_now ()), 1);
  std::vector<Turn> t;
  ASSERT_FALSE (begin_full_pass (&w_, files_.data (), &t));
  ASSERT_EQ (t.size (), 1u);
  EXPECT_EQ (t[0].i, 1u);
  EXPECT_TRUE (t[0].pass);
  // A pass whose read finds nothing changes nothing.
  device_turn (&w_, &files_, &retired_, 1, false, true);
  EXPECT_TRUE (record_polled (&w_, 1));
  // One whose read finds data puts it back in the poll set.
  device_turn (&w_, &files_, &retired_, 1, true, true);
  end_full_pass (&w_);
  EXPECT_TRUE (waits_for_input (&w_.watches, 1));
  EXPECT_EQ (poll_reason (&w_.watches, 1), Poll_why{});
  EXPECT_FALSE (pass_wanted (&w_.watches));
  ASSERT_EQ (write (peer, "c", 1), 1);
  ends_at_once_with_its_turn ();
}

// While reports of a busy file come close together, a device that is
// ready does not cut the hold-off short: its turn comes with the reports
// that the hold-off gathered, a millisecond later.
TEST_F (Pause_test, AReadyDeviceDoesNotCutTheHoldOffShort)
{
  follow_mode = Follow_descriptor;
  add_file ("d", "log");
  const int peer = add_socket ();
  ASSERT_GE (peer, 0);
  start (1);
  ASSERT_NO_FATAL_FAILURE (start_holding_off ());

  ASSERT_EQ (write (peer, "a", 1), 1);
  queue_report (file_report (file_watch (0)));
  const timespec before = clock_now ();
  EXPECT_EQ (pause (), Wake::turns);
  EXPECT_DOUBLE_EQ (seconds_between (before, clock_now ()), 0.001);
  const std::vector<Turn> t = turns ();
  ASSERT_EQ (t.size (), 2u);
  EXPECT_EQ (t[0].i, 0u);
  EXPECT_EQ (t[1].i, 1u);
}

}  // namespace
