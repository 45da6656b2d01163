/*
 * Compares, byte for byte, what tell_method writes to standard error, then asks for the method of
 * the whole run. start_telling sets the number of records and the polling interval; tell_method
 * then writes a line when what it is given differs from what that record was last told.
 * note_events_given_up, events_given_up and follow_all_by change what run_method returns. This
 * state lasts from one call to the next, so each test calls start_telling before the others.
 */
#include "src/follow/follow_method.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "src/settings.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/program_name_guard.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using lorp_test::capture_output;
using std::string;

class FollowMethod : public ::testing::Test
{
protected:
  // The members are constructed before this body runs, so settings_ already exists when debug is
  // changed. Without debug tell_method writes nothing, and the tests that expect a line would
  // fail.
  FollowMethod () { debug = true; }

  lorp_test::Settings_guard settings_;
  lorp_test::Program_name_guard name_{"prog"};
};

// Every method and reason, each in a run of its own.
TEST_F (FollowMethod, OneLineForEachMethodAndReason)
{
  struct Case
  {
    Follow_method method;
    Poll_reason reason;
    // A value other than 0 adds a colon and its strerror text to the line; 0 leaves both out, as
    // the two no_watch rows show.
    int errnum;
    const char *fs_name;
    // Seconds, printed without trailing zeros: 0.25 gives "0.25 s" and 1 gives "1 s".
    double interval;
    string err;
  };
  // Each strerror text is copied into a string begun with this one as its row is built, so a later
  // strerror call may reuse its buffer.
  const string polled = "prog: 'f': polling every ";
  const std::vector<Case> cases = {
    { Follow_method::change_reports, Poll_reason::none, 0, nullptr, 1,
      "prog: 'f': following with the kernel's change reports\n" },
    { Follow_method::blocking_reads, Poll_reason::none, 0, nullptr, 1,
      "prog: 'f': reading with blocking reads\n" },
    { Follow_method::input_wait, Poll_reason::none, 0, nullptr, 1,
      "prog: 'f': waiting until it has input to read\n" },
    { Follow_method::polling, Poll_reason::asked, 0, nullptr, 1,
      polled + "1 s: polling was asked for\n" },
    { Follow_method::polling, Poll_reason::not_built, 0, nullptr, 0.25,
      polled + "0.25 s: this build has no change reports\n" },
    { Follow_method::polling, Poll_reason::zero_interval, 0, nullptr, 0,
      polled + "0 s: the interval is zero\n" },
    { Follow_method::polling, Poll_reason::no_reports, EMFILE, nullptr, 2.5,
      polled + "2.5 s: the kernel's change reports cannot be had: "
          + strerror (EMFILE) + "\n" },
    { Follow_method::polling, Poll_reason::no_watch, ENOSPC, nullptr, 1,
      polled + "1 s: no watch could be set: " + strerror (ENOSPC) + "\n" },
    // A watch the kernel dropped has no error of its own to show.
    { Follow_method::polling, Poll_reason::no_watch, 0, nullptr, 1,
      polled + "1 s: no watch could be set\n" },
    { Follow_method::polling, Poll_reason::reports_failed, EIO, nullptr, 1,
      polled + "1 s: the change reports could not be read: " + strerror (EIO)
          + "\n" },
    { Follow_method::polling, Poll_reason::wait_failed, EBADF, nullptr, 1,
      polled + "1 s: the wait for change reports failed: " + strerror (EBADF)
          + "\n" },
    { Follow_method::polling, Poll_reason::clock_failed, EINVAL, nullptr, 1,
      polled + "1 s: the monotonic clock could not be read: "
          + strerror (EINVAL) + "\n" },
    { Follow_method::polling, Poll_reason::unreported_fs, 0, "NFS", 0.1,
      polled + "0.1 s: a file system that does not report changes (NFS)\n" },
    { Follow_method::polling, Poll_reason::no_directory_watch, EACCES, nullptr,
      1,
      polled + "1 s: a directory of its name could not be watched: "
          + strerror (EACCES) + "\n" },
    // A name that ends in a slash has no directory entry to watch.
    { Follow_method::polling, Poll_reason::no_directory_watch, 0, nullptr, 1,
      polled + "1 s: a directory of its name could not be watched\n" },
    { Follow_method::polling, Poll_reason::link_unresolved, 0, nullptr, 1,
      polled + "1 s: a symbolic link in its name leads to no directory\n" },
    { Follow_method::polling, Poll_reason::closed, EACCES, nullptr, 1,
      polled + "1 s: its file could not be read: " + strerror (EACCES)
          + "\n" },
    { Follow_method::polling, Poll_reason::device, 0, nullptr, 1,
      polled
          + "1 s: a character device or socket that was ready with "
            "nothing to read\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.err);
      const lorp_test::Captured got = capture_output ([&] {
        // A new start for each row, so that nothing told for the row before can silence this one.
        // With one record, index 0 is the only valid one.
        start_telling (1, c.interval);
        // The braces take the reason, the file system and then the error, while Case holds the
        // error before the file system.
        tell_method (0, "f", c.method, { c.reason, c.fs_name, c.errnum });
      });
      EXPECT_EQ (got.err, c.err);
      EXPECT_EQ (got.out, "");
    }
}

// A record is told again only when its method, its reason, the error or
// the file system changed, each record on its own.
TEST_F (FollowMethod, ToldOnlyWhenItChanges)
{
  // Eleven calls of tell_method give seven lines; three exact repeats and the record with index 2
  // are silent.
  const lorp_test::Captured got = capture_output ([] {
    start_telling (2, 1);
    tell_method (0, "a", Follow_method::change_reports);
    tell_method (1, "b", Follow_method::change_reports);
    // Silent although record 1 was told in between: the comparison is with this record's own last
    // state, not with the last line written.
    tell_method (0, "a", Follow_method::change_reports);
    tell_method (1, "b", Follow_method::polling,
                 { Poll_reason::no_watch, nullptr, EACCES });
    tell_method (1, "b", Follow_method::polling,
                 { Poll_reason::no_watch, nullptr, EACCES });
    tell_method (1, "b", Follow_method::polling,
                 { Poll_reason::no_watch, nullptr, ENOSPC });
    tell_method (0, "a", Follow_method::polling,
                 { Poll_reason::unreported_fs, "nfs", 0 });
    tell_method (0, "a", Follow_method::polling,
                 { Poll_reason::unreported_fs, "nfs", 0 });
    tell_method (0, "a", Follow_method::polling,
                 { Poll_reason::unreported_fs, "fuse", 0 });
    // Record 1 was told this at the start, but its last state is polling, so going back counts as
    // a change.
    tell_method (1, "b", Follow_method::change_reports);
    // A record beyond those started with is nobody's.
    tell_method (2, "c", Follow_method::change_reports);
  });
  const string events = ": following with the kernel's change reports\n";
  const string no_watch = ": polling every 1 s: no watch could be set: ";
  const string fs
      = ": polling every 1 s: a file system that does not report changes ";
  EXPECT_EQ (got.err, "prog: 'a'" + events + "prog: 'b'" + events + "prog: 'b'"
                          + no_watch + strerror (EACCES) + "\n" + "prog: 'b'"
                          + no_watch + strerror (ENOSPC) + "\n" + "prog: 'a'"
                          + fs + "(nfs)\n" + "prog: 'a'" + fs + "(fuse)\n"
                          + "prog: 'b'" + events);
}

// Without --debug nothing is told; a new start forgets what was told.
TEST_F (FollowMethod, NothingWithoutDebugAndAfreshEachStart)
{
  debug = false;
  lorp_test::Captured got = capture_output ([] {
    start_telling (1, 1);
    tell_method (0, "f", Follow_method::change_reports);
    tell_method (0, "f", Follow_method::polling, { Poll_reason::asked });
  });
  EXPECT_EQ (got.err, "");
  // Nor is anything kept per record.
  EXPECT_EQ (told_records (), 0u);
  debug = true;
  got = capture_output ([] {
    start_telling (1, 1);
    tell_method (0, "f", Follow_method::blocking_reads);
    // Without this second start the next call would repeat what record 0 was last told and stay
    // silent.
    start_telling (1, 1);
    tell_method (0, "f", Follow_method::blocking_reads);
  });
  EXPECT_EQ (got.err, "prog: 'f': reading with blocking reads\n"
                      "prog: 'f': reading with blocking reads\n");
}

// The run's method, and the first reason noted for giving the event mode
// up, which the failures that follow from it do not replace.
TEST_F (FollowMethod, TheFirstReasonForGivingUpIsKept)
{
  start_telling (3, 1);
  // Left unset, because run_method fills both through the pointers; after the first call only the
  // returned method is checked.
  Poll_reason reason;
  int errnum;
  EXPECT_EQ (run_method (&reason, &errnum), Follow_method::change_reports);
  note_events_given_up (Poll_reason::no_watch, ENOSPC);
  // Neither half of this pair may replace the first: run_method must still give no_watch together
  // with ENOSPC.
  note_events_given_up (Poll_reason::clock_failed, EINVAL);
  events_given_up ();
  EXPECT_EQ (run_method (&reason, &errnum), Follow_method::polling);
  EXPECT_EQ (reason, Poll_reason::no_watch);
  EXPECT_EQ (errnum, ENOSPC);

  // Given up with no reason noted.
  start_telling (3, 1);
  // The fallback is no_reports with error 0, which also shows that the new start dropped the
  // no_watch and ENOSPC noted before.
  events_given_up ();
  EXPECT_EQ (run_method (&reason, &errnum), Follow_method::polling);
  EXPECT_EQ (reason, Poll_reason::no_reports);
  EXPECT_EQ (errnum, 0);

  // Takes the run from polling to another method, after which the reason must read none again.
  follow_all_by (Follow_method::blocking_reads);
  EXPECT_EQ (run_method (&reason, &errnum), Follow_method::blocking_reads);
  EXPECT_EQ (reason, Poll_reason::none);
  // One record for each of the three start_telling was given, kept although tell_method was not
  // called; with debug off the count is 0.
  EXPECT_EQ (told_records (), 3u);
}

}  // namespace
