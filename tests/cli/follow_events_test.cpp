// What waiting for events between passes gives: with a long interval,
// changes that a pass notices are shown within moments instead of at the
// next interval.  The passes are those of the polling mode, so a rename of
// a followed name is only noticed early where every unchanged pass
// re-checks the name (--max-unchanged-stats=0).  These tests cannot pass
// in the polling mode, where each change waits for the 30 s interval.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/emulation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/privileges.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;
using namespace std::chrono_literals;

// Far longer than any wait below: output within the deadline came from an
// event, not from the interval.
const string long_interval = "30";
constexpr auto soon = 5s;

class FollowEvents : public Event_test
{
protected:
  FollowEvents () : Event_test ("only the event mode ends the pause early") {}

  Temp_dir d;
};

struct Step
{
  string what;
  std::function<void ()> change;
  // Standard output and error as they must stand soon after the change.
  string out;
  string err;
};

void
run_steps (Child &c, const std::vector<Step> &steps)
{
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.what);
      s.change ();
      ASSERT_TRUE (out_becomes (c, s.out, soon));
      ASSERT_TRUE (err_becomes (c, s.err, soon));
    }
}

TEST_F (FollowEvents, ChangesToAFollowedFileAreShownAtOnce)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const string a = d.write ("a", "a1\n");
  const string b = d.write ("b", "b1\n");
  auto c = start_lorp ({"-f", "-s", long_interval, a, b});
  string out = "==> " + a + " <==\na1\n\n==> " + b + " <==\nb1\n";
  ASSERT_TRUE (out_becomes (*c, out, soon));
  const string truncated = diag (b + ": file truncated");
  const string moved = d.file ("moved");
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};

  run_steps (
      *c,
      {
          {"append", [&] { append_file (a, "a2\n"); },
           out += "\n==> " + a + " <==\na2\n", ""},
          {"append again", [&] { append_file (a, "a3\n"); }, out += "a3\n",
           ""},
          {"truncate", [&] { ASSERT_EQ (truncate (b.c_str (), 1), 0); }, out,
           truncated},
          // The notice goes to standard error: b's data needs its header.
          {"after the truncation", [&] { append_file (b, "B\n"); },
           out += "\n==> " + b + " <==\nB\n", truncated},
          // A new time with no data still gets the header.
          {"touch",
           [&] { ASSERT_EQ (utimensat (AT_FDCWD, a.c_str (), times, 0), 0); },
           out += "\n==> " + a + " <==\n", truncated},
          // The descriptor is followed, not the name.
          {"renamed, then written",
           [&] {
             ASSERT_EQ (rename (a.c_str (), moved.c_str ()), 0);
             append_file (moved, "a4\n");
           },
           out += "a4\n", truncated},
      });
}

// A turn reads a growing file without asking its status, so the time of
// the write it read comes with a later query: a link, a rename or a
// removal of the file after it is no new time, and shows no header; a
// time set by hand still does.
TEST_F (FollowEvents, AFileReadBeforeItsStatusGetsNoHeaderForItsOwnWrite)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const string a = d.write ("a", "a1\n");
  const string b = d.write ("b", "b1\n");
  auto c = start_lorp ({"-f", "-s", long_interval, a, b});
  string out = "==> " + a + " <==\na1\n\n==> " + b + " <==\nb1\n";
  ASSERT_TRUE (out_becomes (*c, out, soon));
  const string linked = d.file ("linked");
  const string moved = d.file ("moved");
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};

  // Each change of a is followed by an append to b: b's data comes
  // without a header only when nothing was shown of a in between.
  run_steps (
      *c,
      {
          {"append", [&] { append_file (a, "a2\n"); },
           out += "\n==> " + a + " <==\na2\n", ""},
          {"the other file", [&] { append_file (b, "b2\n"); },
           out += "\n==> " + b + " <==\nb2\n", ""},
          {"linked",
           [&] {
             ASSERT_EQ (link (a.c_str (), linked.c_str ()), 0);
             append_file (b, "b3\n");
           },
           out += "b3\n", ""},
          {"renamed",
           [&] {
             ASSERT_EQ (rename (a.c_str (), moved.c_str ()), 0);
             append_file (b, "b4\n");
           },
           out += "b4\n", ""},
          {"removed",
           [&] {
             ASSERT_EQ (unlink (linked.c_str ()), 0);
             append_file (b, "b5\n");
           },
           out += "b5\n", ""},
          {"touched",
           [&] {
             ASSERT_EQ (utimensat (AT_FDCWD, moved.c_str (), times, 0), 0);
           },
           out += "\n==> " + a + " <==\n", ""},
      });
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
}

TEST_F (FollowEvents, NameThatAppearsIsShownAtOnce)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    std::vector<string> args;
    // The initial output.
    string out;
  };
  const string a = d.write ("a", "a1\n");
  const string f = d.file ("f");
  const string cannot_open
      = diag ("cannot open " + q (f) + " for reading: " + sys_text (ENOENT));
  const std::vector<Case> cases = {
    {{"-F", f}, ""},
    // By descriptor, a name that failed at the start is tried by name
    // while another file is followed.
    {{"-f", a, f}, "a1\n"},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.args[0]);
      unlink (f.c_str ());
      std::vector<string> args = {"-q", "-s", long_interval};
      args.insert (args.end (), k.args.begin (), k.args.end ());
      auto c = start_lorp (args);
      const string &first = k.out;
      ASSERT_TRUE (err_becomes (*c, cannot_open, soon));
      ASSERT_TRUE (out_becomes (*c, first, soon));
      // Content written after the name appeared, while lorp may be opening
      // it, is shown too.
      write_file (f, "");
      append_file (f, "f1\n");
      ASSERT_TRUE (err_becomes (*c, cannot_open + appeared (f), soon));
      ASSERT_TRUE (out_becomes (*c, first + "f1\n", soon));
      append_file (f, "f2\n");
      ASSERT_TRUE (out_becomes (*c, first + "f1\nf2\n", soon));
    }
}

// A rotation is followed at once.  A name that is only moved away is told
// of after a grace of a second, not at a full pass (far off here): the
// file is read on, and the file that takes the name next appears.
TEST_F (FollowEvents, ReCheckOnEveryUnchangedPassNoticesRenamesAtOnce)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const string f = d.write ("f", "old\n");
  auto c = start_lorp (
      {"-F", "--max-unchanged-stats=0", "-s", long_interval, f});
  string out = "old\n";
  ASSERT_TRUE (out_becomes (*c, out, soon));
  string err;

  run_steps (
      *c,
      {
          {"rotated",
           [&] {
             keep_inode (f);
             replace_file (f, "new\n");
           },
           out += "new\n", err = replaced (f)},
          {"the new file grows", [&] { append_file (f, "more\n"); },
           out += "more\n", err},
          {"moved away",
           [&] {
             ASSERT_EQ (rename (f.c_str (), (f + ".keep2").c_str ()), 0);
           },
           out, err += inaccessible (f, ENOENT)},
          {"still written", [&] { append_file (f + ".keep2", "late\n"); },
           out += "late\n", err},
          {"back", [&] { write_file (f, "back\n"); }, out += "back\n",
           err += appeared (f)},
      });
}

// Between full passes no turn counts as a pass that found a file
// unchanged: neither the growth of another file nor the file's own reports
// (its link count and mode change) hasten the re-check of its name, even
// with one on every unchanged pass.  Only the name's own change (a file
// taking it) is seen at once.
TEST_F (FollowEvents, EventsOfOtherFilesDoNotCountAsUnchangedPasses)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  const string a = d.write ("a", "a1\n");
  const string b = d.write ("b", "b1\n");
  auto c = start_lorp ({"-q", "-F", "--max-unchanged-stats=0", "-s",
                        long_interval, a, b});
  string out = "a1\nb1\n";
  ASSERT_TRUE (out_becomes (*c, out, soon));
  // A link removed would begin the name's grace; one added does not.
  keep_inode (a);
  ASSERT_EQ (chmod (a.c_str (), 0640), 0);
  for (int k = 0; k < 10; k++)
    marker (*c, b, out, "b" + std::to_string (k + 2) + "\n");
  EXPECT_EQ (err_now (*c), "");
  replace_file (a, "A1\n");
  out += "A1\n";
  ASSERT_TRUE (out_becomes (*c, out, soon));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), replaced (a));
}

// The watched process ends: the run ends soon after, whether its parent
// reaps it at once or a little later (until then it still exists).
TEST_F (FollowEvents, EndOfTheWatchedProcessEndsTheRun)
{
  for (const auto reap_after : {0ms, 300ms})
    {
      SCOPED_TRACE (reap_after.count ());
      const string f = d.write ("f", "f1\n");
      Child watched ({"/bin/sleep", "60"});
      auto c = start_lorp ({"-f", "-s", long_interval,
                            "--pid=" + std::to_string (watched.pid ()), f});
      ASSERT_TRUE (out_becomes (*c, "f1\n", soon));
      kill (watched.pid (), SIGKILL);
      usleep (reap_after.count () * 1000);
      watched.kill_and_reap (SIGKILL);
      // Far sooner than the interval: the end was heard of, not polled.
      ASSERT_TRUE (c->wait_exit (soon));
      EXPECT_EQ (c->out (), "f1\n");
      EXPECT_EQ (c->err (), "");
      EXPECT_EQ (c->status (), 0);
    }
}

// Each of several watched processes has its pidfd: the end of the last one
// ends the run soon after it is reaped, not after the interval, and the end
// of the others does not.  One of them is reaped a little late, while lorp
// looks at it again and again.
TEST_F (FollowEvents, EndOfEveryWatchedProcessEndsTheRun)
{
  // Each step waits for a file's growth, shown at once only from its report.
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    // The processes, in the order they end.
    std::vector<int> ends;
    std::chrono::milliseconds reap_first_after;
  };
  for (const Case &k : std::vector<Case>{{{1, 0}, 0ms}, {{0, 1}, 300ms}})
    {
      SCOPED_TRACE (k.ends[0]);
      const string f = d.write ("f", "f1\n");
      Child first ({"/bin/sleep", "60"});
      Child second ({"/bin/sleep", "60"});
      Child *watched[] = {&first, &second};
      auto c = start_lorp ({"-f", "-s", long_interval,
                            "--pid=" + std::to_string (first.pid ()),
                            "--pid=" + std::to_string (second.pid ()), f});
      string out = "f1\n";
      ASSERT_TRUE (out_becomes (*c, out, soon));

      Child &early = *watched[k.ends[0]];
      kill (early.pid (), SIGKILL);
      usleep (k.reap_first_after.count () * 1000);
      early.kill_and_reap (SIGKILL);
      // Looked at after each of these, and found dead: lorp goes on.
      for (const string line : {"f2\n", "f3\n"})
        {
          append_file (f, line);
          out += line;
          ASSERT_TRUE (out_becomes (*c, out, soon));
        }

      watched[k.ends[1]]->kill_and_reap (SIGKILL);
      ASSERT_TRUE (c->wait_exit (soon));
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), "");
      EXPECT_EQ (c->status (), 0);
    }
}

// A file whose watch was refused (read through a descriptor it was opened
// with, by a user who may not read it by name) is followed by the full
// passes, and each of them tries the watch again: once the file may be
// read, its changes are shown at once.
TEST_F (FollowEvents, RefusedFileWatchIsTriedAgainAtEveryFullPass)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  if (const string why = why_nobody_cannot_run_lorp (); !why.empty ())
    GTEST_SKIP () << why;
  const string f = d.write ("f", "f1\n");
  ASSERT_EQ (chmod (f.c_str (), 0600), 0);
  Run_options opts;
  opts.stdin_file = f;
  opts.in_child = become_nobody;
  // Twice the wait for what an event shows.
  const string interval = "10";
  auto c = start_lorp ({"-f", "-s", interval, "-"}, opts);
  string out = "f1\n";
  ASSERT_TRUE (out_becomes (*c, out, soon));
  ASSERT_EQ (chmod (f.c_str (), 0644), 0);
  // Shown by the next full pass, which also sets the watch.
  append_file (f, "f2\n");
  ASSERT_TRUE (out_becomes (*c, out += "f2\n", 4 * soon));
  append_file (f, "f3\n");
  ASSERT_TRUE (out_becomes (*c, out += "f3\n", soon));
  EXPECT_EQ (err_now (*c), "");
}

}  // namespace
