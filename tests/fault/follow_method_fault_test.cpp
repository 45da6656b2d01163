// What --debug tells when the kernel's change reports cannot be had or
// kept: every operand polled and why, at the start or once the failure
// came; a file whose own watch is refused polled beside the others, until
// its watch is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using lorp_fault::with_faults;
using std::string;

string
following (const string &name)
{
  return diag (q (name) + ": following with the kernel's change reports");
}

string
polled (const string &name, const string &why, int errnum)
{
  return diag (q (name) + ": polling every 0.05 s: " + why + ": "
               + sys (errnum));
}

class FollowMethodFault : public Event_test
{
protected:
  FollowMethodFault ()
      : Event_test ("the lines told are those of the event mode's failures")
  {
  }

  Temp_dir d;
  const string a = d.file ("a");
  const string b = d.file ("b");
};

// Two files followed by descriptor, b opened second (descriptor 4): what is
// told at the start, and that both are still followed.
TEST_F (FollowMethodFault, ToldWhyFilesArePolledFromTheStart)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    string rule;
    string told;
  };
  const string no_watch = "no watch could be set";
  const std::vector<Case> cases = {
    {"inotify_init:errno=EMFILE",
     polled (a, "the kernel's change reports cannot be had", EMFILE)
         + polled (b, "the kernel's change reports cannot be had", EMFILE)},
    // Out of watches: the event mode is given up for all.
    {"inotify_add_watch:errno=ENOSPC",
     polled (a, no_watch, ENOSPC) + polled (b, no_watch, ENOSPC)},
    // b's own watch is refused, every time it is tried.
    {"inotify_add_watch:errno=EACCES,path=/proc/self/fd/4",
     following (a) + polled (b, no_watch, EACCES)},
    // Refused once: the first full pass sets it.
    {"inotify_add_watch:errno=EACCES,path=/proc/self/fd/4,nth=1",
     following (a) + polled (b, no_watch, EACCES) + following (b)},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.rule);
      write_file (a, "a1\n");
      write_file (b, "b1\n");
      auto c = start_lorp ({"-f", "-q", "--debug", "-s", "0.05", a, b},
                           with_faults (k.rule));
      string out = "a1\nb1\n";
      ASSERT_TRUE (out_becomes (*c, out));
      ASSERT_TRUE (err_becomes (*c, k.told));
      ASSERT_NO_FATAL_FAILURE (marker (*c, b, out, "b2\n"));
      ASSERT_NO_FATAL_FAILURE (marker (*c, a, out, "a2\n"));
      ASSERT_NO_FATAL_FAILURE (marker (*c, b, out, "b3\n"));
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), k.told);
    }
}

// A pause that fails gives the event mode up: every file is told again,
// once, and still followed.
TEST_F (FollowMethodFault, ToldAgainWhenAFailedWaitGivesTheEventsUp)
{
  write_file (a, "a1\n");
  write_file (b, "b1\n");
  auto c = start_lorp ({"-f", "-q", "--debug", "-s", "0.05", a, b},
                       with_faults ("nanosleep:errno=EBADF,nth=1"));
  string out = "a1\nb1\n";
  const string why = "the wait for change reports failed";
  const string told = following (a) + following (b) + polled (a, why, EBADF)
                      + polled (b, why, EBADF);
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_TRUE (err_becomes (*c, told));
  ASSERT_NO_FATAL_FAILURE (marker (*c, a, out, "a2\n"));
  ASSERT_NO_FATAL_FAILURE (marker (*c, b, out, "b2\n"));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), told);
}

// The descriptor that lorp reads the kernel's reports from, as a run with
// an empty rule logs it; -1 when the log shows none.
int
reports_descriptor (const string &f, const string &log)
{
  auto c = start_lorp ({"-f", "-s", "0.05", f}, with_faults ("", {}, log));
  if (!lorp_fault::wait_for_pauses_begun (*c, log, 1))
    return -1;
  c->kill_and_reap ();
  const std::vector<string> watches
      = lorp_fault::log_lines (log, {"inotify_add_watch#1 "});
  const string fd = " fd=";
  if (watches.empty () || watches[0].find (fd) == string::npos)
    return -1;
  return std::stoi (watches[0].substr (watches[0].find (fd) + fd.size ()));
}

// A read of the reports that fails gives the event mode up: the first
// full pass reads them.
TEST_F (FollowMethodFault, ToldAgainWhenTheReportsCannotBeRead)
{
  write_file (a, "a1\n");
  const int fd = reports_descriptor (a, d.file ("log"));
  ASSERT_GE (fd, 0);
  auto c = start_lorp (
      {"-f", "--debug", "-s", "0.05", a},
      with_faults ("read:fd=" + std::to_string (fd) + ",errno=EIO,nth=1"));
  string out = "a1\n";
  const string told
      = following (a)
        + polled (a, "the change reports could not be read", EIO);
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_TRUE (err_becomes (*c, told));
  ASSERT_NO_FATAL_FAILURE (marker (*c, a, out, "a2\n"));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), told);
}

// The watch of the file that takes the name after a rotation is the one
// that runs out: the line comes after the notice of the rotation.
TEST_F (FollowMethodFault, ToldAgainWhenTheWatchesRunOutLater)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  // The file's watch, those of the directories from the root down, the
  // directory's own: then the new file's.
  const std::size_t path_dirs
      = static_cast<std::size_t> (std::count (a.begin (), a.end (), '/'));
  const string rule = "inotify_add_watch:errno=ENOSPC,nth="
                      + std::to_string (path_dirs + 3);
  write_file (a, "old\n");
  auto c = start_lorp (
      {"-F", "--debug", "--max-unchanged-stats=1", "-s", "0.05", a},
      with_faults (rule));
  ASSERT_TRUE (out_becomes (*c, "old\n"));
  ASSERT_TRUE (err_becomes (*c, following (a)));
  keep_inode (a);
  replace_file (a, "new\n");
  ASSERT_TRUE (out_becomes (*c, "old\nnew\n"));
  const string told = following (a) + replaced (a)
                      + polled (a, "no watch could be set", ENOSPC);
  ASSERT_TRUE (err_becomes (*c, told));
  append_file (a, "more\n");
  ASSERT_TRUE (out_becomes (*c, "old\nnew\nmore\n"));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), "old\nnew\nmore\n");
  EXPECT_EQ (c->err (), told);
}

}  // namespace
