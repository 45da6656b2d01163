// Following by name: rotation, removal and re-creation, names that become
// unfollowable or inaccessible, names missing at the start.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/privileges.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

TEST (FollowName, RotatedFileIsReplacedByTheNewOne)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  for (const std::vector<string> &mode :
       {std::vector<string>{"--follow=name"}, std::vector<string>{"-F"}})
    {
      SCOPED_TRACE (mode[0]);
      Temp_dir d;
      const string f = d.write ("f", "old\n");
      std::vector<string> args = mode;
      args.insert (args.end (), {"-s", "0.05", f});
      auto c = start_lorp (args);
      ASSERT_TRUE (out_becomes (*c, "old\n"));

      // Rotation: the old file lives on under another name.
      keep_inode (f);
      replace_file (f, "new\n");
      ASSERT_TRUE (err_becomes (*c, replaced (f)));
      ASSERT_TRUE (out_becomes (*c, "old\nnew\n"));

      // The old file is no longer followed; where rotations are followed
      // at once, only once it has stayed unchanged for the passes allowed.
      string out = "old\nnew\n";
      if (rotations_followed_at_once ())
        {
          append_file (f + ".keep", "late\n");
          out += "late\n";
          ASSERT_TRUE (out_becomes (*c, out));
          ASSERT_TRUE (c->wait_for (
              [&] (const string &, const string &) {
                // The new file, under the name the old one was opened by.
                return descriptors_on (c->pid (), f) == 1;
              },
              std::chrono::seconds (10)));
        }
      append_file (f + ".keep", "stale\n");
      append_file (f, "more\n");
      ASSERT_TRUE (out_becomes (*c, out + "more\n"));
      EXPECT_EQ (err_now (*c), replaced (f));
    }
}

TEST (FollowName, NameIsReCheckedOnlyAfterTheUnchangedPassesAllowed)
{
  // There the full passes still find that the old file lost its last
  // link, and its name is looked up at the end of a grace: when is a
  // matter of timing.
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const string f = d.write ("f", "old\n");
  const string g = d.write ("g", "g0\n");
  auto c = start_lorp ({"--follow=name", "--max-unchanged-stats=1000", "-q",
                        "-s", "0.05", f, g});
  string want = "old\ng0\n";
  ASSERT_TRUE (out_becomes (*c, want));
  replace_file (f, "new\n");
  // Where rotations are followed at once the file that took the name is
  // seen at once: the limit says how long the old one is still read.
  string err;
  if (rotations_followed_at_once ())
    {
      want += "new\n";
      err = replaced (f);
      ASSERT_TRUE (out_becomes (*c, want));
    }
  // Each marker takes a pass of its own: more unchanged passes than the
  // default limit allows, fewer than the one given.
  for (int i = 1; i <= 8 && !HasFatalFailure (); i++)
    marker (*c, g, want, "g" + std::to_string (i) + "\n");
  EXPECT_EQ (err_now (*c), err);
}

TEST (FollowName, RemovedFileIsReportedOnceAndPickedUpWhenRecreated)
{
  struct Case
  {
    string mode;
    // The notice for the loss of f.
    string (*gone) (const string &f);
  };
  const Case cases[] = {
    {"-F", [] (const string &f) { return inaccessible (f, ENOENT); }},
    {"--follow=name",
     [] (const string &f) { return diag (f + ": " + sys_text (ENOENT)); }},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.mode);
      Temp_dir d;
      const string f = d.write ("f", "f1\n");
      const string g = d.write ("g", "g1\n");
      auto c = start_lorp ({k.mode, "-q", "-s", "0.05", f, g});
      string want = "f1\ng1\n";
      ASSERT_TRUE (out_becomes (*c, want));

      keep_inode (f);
      ASSERT_EQ (unlink (f.c_str ()), 0);
      const string gone = k.gone (f);
      ASSERT_TRUE (err_becomes (*c, gone));
      // Later failed attempts are silent.
      marker (*c, g, want, "g2\n");
      marker (*c, g, want, "g3\n");
      EXPECT_EQ (err_now (*c), gone);

      // With or without --retry, a name that has been followed is tried
      // again on every pass.
      write_file (f, "f2\n");
      ASSERT_TRUE (err_becomes (*c, gone + appeared (f)));
      want += "f2\n";
      ASSERT_TRUE (out_becomes (*c, want));
    }
}

TEST (FollowName, RemovedWithoutRetryEndsWhenNothingIsLeft)
{
  Temp_dir d;
  const string f = d.write ("f", "f1\n");
  auto c = start_lorp ({"--follow=name", "-s", "0.05", f});
  ASSERT_TRUE (out_becomes (*c, "f1\n"));
  ASSERT_EQ (unlink (f.c_str ()), 0);
  ASSERT_TRUE (c->wait_exit ());
  EXPECT_EQ (c->out (), "f1\n");
  EXPECT_EQ (c->err (),
             diag (f + ": " + sys_text (ENOENT))
                 + diag ("no files remaining"));
  // Problems met while following leave the status alone.
  EXPECT_EQ (c->status (), 0);
}

TEST (FollowName, NameThatBecomesADirectoryIsGivenUp)
{
  Temp_dir d;
  const string f = d.write ("f", "f1\n");
  const string g = d.write ("g", "g1\n");
  auto c = start_lorp ({"-F", "-q", "-s", "0.05", f, g});
  string want = "f1\ng1\n";
  ASSERT_TRUE (out_becomes (*c, want));
  {
    Stopped stopped (*c);
    keep_inode (f);
    ASSERT_EQ (unlink (f.c_str ()), 0);
    ASSERT_EQ (mkdir (f.c_str (), 0755), 0);
  }
  const string given_up
      = diag (q (f)
              + " has been replaced with an unlorpable file;"
                " giving up on this name");
  ASSERT_TRUE (err_becomes (*c, given_up));

  // The name is never looked at again.
  ASSERT_EQ (rmdir (f.c_str ()), 0);
  write_file (f, "back\n");
  marker (*c, g, want, "g2\n");
  marker (*c, g, want, "g3\n");
  EXPECT_EQ (err_now (*c), given_up);
}

TEST (FollowName, NameMissingAtTheStartIsPolledUntilItAppears)
{
  Temp_dir d;
  const string f = d.file ("f");
  auto c = start_lorp ({"-F", "-s", "0.05", f});
  const string cannot_open
      = diag ("cannot open " + q (f) + " for reading: " + sys_text (ENOENT));
  ASSERT_TRUE (err_becomes (*c, cannot_open));

  replace_file (f, "hello\n");
  ASSERT_TRUE (err_becomes (*c, cannot_open + appeared (f)));
  ASSERT_TRUE (out_becomes (*c, "hello\n"));

  // The file is polled with status queries, so truncation is noticed.
  ASSERT_EQ (truncate (f.c_str (), 0), 0);
  const string truncated = diag (f + ": file truncated");
  ASSERT_TRUE (err_becomes (*c, cannot_open + appeared (f) + truncated));
  append_file (f, "x\n");
  ASSERT_TRUE (out_becomes (*c, "hello\nx\n"));
}

TEST (FollowName, FifoThatTakesTheNameCannotBeReadFromItsStart)
{
  Temp_dir d;
  const string f = d.write ("f", "f1\n");
  auto c = start_lorp ({"-F", "-s", "0.05", f});
  ASSERT_TRUE (out_becomes (*c, "f1\n"));
  {
    Stopped stopped (*c);
    keep_inode (f);
    ASSERT_EQ (unlink (f.c_str ()), 0);
    ASSERT_EQ (mkfifo (f.c_str (), 0600), 0);
  }
  ASSERT_TRUE (c->wait_exit ());
  EXPECT_EQ (c->err (), replaced (f)
                            + diag (f + ": cannot seek to offset 0: "
                                    + sys_text (ESPIPE)));
  EXPECT_EQ (c->status (), 1);
}

TEST (FollowName, NameThatBecomesAccessibleAndInaccessible)
{
  Temp_dir d;
  const string f = d.write ("f", "secret\n");
  ASSERT_EQ (chmod (f.c_str (), 0), 0);
  if (const string why = why_nobody_cannot_run_lorp (); !why.empty ())
    GTEST_SKIP () << why;
  Run_options opts;
  opts.in_child = become_nobody;
  auto c = start_lorp ({"-F", "-s", "0.05", f}, opts);
  const string cannot_open
      = diag ("cannot open " + q (f) + " for reading: " + sys_text (EACCES));
  ASSERT_TRUE (err_becomes (*c, cannot_open));

  ASSERT_EQ (chmod (f.c_str (), 0644), 0);
  const string accessible = diag (q (f) + " has become accessible");
  ASSERT_TRUE (err_becomes (*c, cannot_open + accessible));
  ASSERT_TRUE (out_becomes (*c, "secret\n"));

  ASSERT_EQ (chmod (f.c_str (), 0), 0);
  ASSERT_TRUE (
      err_becomes (*c, cannot_open + accessible + inaccessible (f, EACCES)));
}

TEST (FollowName, NameThatLosesItsPermissionAndRegainsIt)
{
  if (const string why = why_nobody_cannot_run_lorp (); !why.empty ())
    GTEST_SKIP () << why;
  struct Mode
  {
    const char *option;
    // The notice for the loss of f, and for its absence.
    string (*lost) (const string &f, int err);
  };
  const Mode modes[] = {
    {"-F",
     [] (const string &f, int err) {
       return err == ENOENT ? string () : inaccessible (f, err);
     }},
    {"--follow=name",
     [] (const string &f, int err) {
       return diag (f + ": " + sys_text (err));
     }},
  };
  struct Case
  {
    const char *what;
    // What happens to f while it cannot be opened; the notices that follow.
    void (*change) (Child &c, const string &f, const string &g,
                    string &want);
    string (*notices) (const Mode &m, const string &f);
    // What f then shows.
    string shown;
  };
  const auto accessible = [] (const Mode &, const string &f) {
    return diag (q (f) + " has become accessible");
  };
  const Case cases[] = {
    {"the same file, unchanged",
     [] (Child &, const string &f, const string &, string &) {
       ASSERT_EQ (chmod (f.c_str (), 0644), 0);
     },
     accessible, ""},
    {"the same file, grown meanwhile",
     [] (Child &, const string &f, const string &, string &) {
       append_file (f, "more\n");
       ASSERT_EQ (chmod (f.c_str (), 0644), 0);
     },
     accessible, "more\n"},
    {"another file under the name",
     [] (Child &, const string &f, const string &, string &) {
       keep_inode (f);
       replace_file (f, "fresh\n");
     },
     accessible, "fresh\n"},
    {"removed, then created again",
     [] (Child &c, const string &f, const string &g, string &want) {
       keep_inode (f);
       ASSERT_EQ (unlink (f.c_str ()), 0);
       // Passes that find the name missing.
       marker (c, g, want, "gone1\n");
       marker (c, g, want, "gone2\n");
       write_file (f, "fresh\n");
     },
     [] (const Mode &m, const string &f) {
       return m.lost (f, ENOENT) + appeared (f);
     },
     "fresh\n"},
  };
  for (const Mode &m : modes)
    for (const Case &k : cases)
      {
        SCOPED_TRACE (string (m.option) + ": " + k.what);
        Temp_dir d;
        const string f = d.write ("f", "secret\n");
        // Keeps the run alive while f cannot be opened.
        const string g = d.write ("g", "g1\n");
        Run_options opts;
        opts.in_child = become_nobody;
        auto c = start_lorp ({m.option, "-q", "--max-unchanged-stats=0",
                              "-s", "0.05", f, g},
                             opts);
        string want = "secret\ng1\n";
        ASSERT_TRUE (out_becomes (*c, want));

        ASSERT_EQ (chmod (f.c_str (), 0), 0);
        string notices = m.lost (f, EACCES);
        ASSERT_TRUE (err_becomes (*c, notices));
        marker (*c, g, want, "g2\n");
        k.change (*c, f, g, want);
        if (HasFatalFailure ())
          return;
        notices += k.notices (m, f);
        ASSERT_TRUE (err_becomes (*c, notices));
        want += k.shown;
        ASSERT_TRUE (out_becomes (*c, want));

        // Nothing of f comes a second time; what it gains comes once.
        marker (*c, g, want, "g3\n");
        marker (*c, f, want, "after\n");
        EXPECT_EQ (err_now (*c), notices);
      }
}

// In the child before lorp starts: only the standard streams open, and
// n descriptors at most.  Following raises the soft limit to the hard
// one, so both go down.
void
allow_descriptors (rlim_t n)
{
  close_range (3, ~0U, CLOSE_RANGE_CLOEXEC);
  const rlimit limit = {n, n};
  if (setrlimit (RLIMIT_NOFILE, &limit) != 0)
    _exit (126);
}

TEST (FollowName, RunningOutOfDescriptorsKeepsTheFilesFollowed)
{
  // A wrapper (valgrind, for one) needs descriptors of its own under the
  // same limit.
  if (std::getenv ("LORP_TEST_BINARY"))
    GTEST_SKIP () << "lorp runs through LORP_TEST_BINARY, which cannot"
                     " start with five descriptors";
  for (const char *mode : {"-F", "--follow=name"})
    {
      SCOPED_TRACE (mode);
      Temp_dir d;
      const string a = d.write ("a", "a1\na2\n");
      const string b = d.write ("b", "b1\nb2\n");
      Run_options opts;
      // Standard input, output and error, and one descriptor for each file:
      // none is left for the re-checks by name.  Following raises the soft
      // limit to the hard one, so both go down.
      opts.in_child = [] { allow_descriptors (5); };
      auto c = start_lorp ({mode, "-n", "1", "--max-unchanged-stats=0", "-s",
                            "0.05", a, b},
                           opts);
      string want = "==> " + a + " <==\na2\n\n==> " + b + " <==\nb2\n";
      ASSERT_TRUE (out_becomes (*c, want));
      // Each name, looked up without a descriptor, still leads to the
      // file followed: nothing to report.
      const string notices;

      // Each file is re-checked on every pass in which it is unchanged.
      want += "\n==> " + a + " <==\n";
      for (const char *line : {"a3\n", "a4\n", "a5\n"})
        marker (*c, a, want, line);
      want += "\n==> " + b + " <==\n";
      for (const char *line : {"b3\n", "b4\n", "b5\n"})
        marker (*c, b, want, line);
      EXPECT_EQ (err_now (*c), notices);
      EXPECT_FALSE (c->wait_exit (std::chrono::milliseconds (200)));
    }
}

// More names than descriptors: the kernel's change reports keep a
// descriptor of their own, opened before the files, so that the files that
// could be opened are followed at once rather than polled, and the names
// that found none wait for one.
TEST (FollowName, BeyondTheDescriptorLimitTheOpenFilesAreFollowedByReports)
{
  if (std::getenv ("LORP_TEST_BINARY"))
    GTEST_SKIP () << "lorp runs through LORP_TEST_BINARY, which needs"
                     " descriptors of its own";
  if (polling_mode () || !built_with_events ())
    GTEST_SKIP () << "change reports are what this is about";
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const string a = d.write ("a", "a1\n");
  const string b = d.write ("b", "b1\n");
  const string c3 = d.write ("c", "c1\n");
  const string d4 = d.write ("d", "d1\n");
  Run_options opts;
  // The standard streams, the reports and two files.
  opts.in_child = [] { allow_descriptors (6); };
  auto c = start_lorp ({"-F", "-q", "-n", "1", "-s", "30", a, b, c3, d4},
                       opts);
  string want = "a1\nb1\n";
  ASSERT_TRUE (out_becomes (*c, want));
  const string lacking = diag ("cannot open " + q (c3) + " for reading: "
                               + sys_text (EMFILE))
                         + diag ("cannot open " + q (d4) + " for reading: "
                                 + sys_text (EMFILE));
  ASSERT_TRUE (err_becomes (*c, lacking));
  // Far sooner than the interval: only a report can have told of it.
  marker (*c, a, want, "a2\n");
  marker (*c, b, want, "b2\n");
  EXPECT_EQ (err_now (*c), lacking);
}

TEST (FollowName, FileShortOfTheStartOffsetStillCountsAsUnchanged)
{
  Temp_dir d;
  const string f = d.write ("f", "0123456789");
  const string m = d.write ("m", "mmmmmmmmmmmmmm\n");
  auto c = start_lorp (
      {"--follow=name", "-q", "-c", "+16", "-s", "0.05", f, m});
  string want;
  marker (*c, m, want, "m1\n");
  // The file grows, still short of byte 16, and the growth is seen.
  append_file (f, "ab");
  marker (*c, m, want, "m2\n");
  marker (*c, m, want, "m3\n");

  // Re-checks by name only come after unchanged passes.
  replace_file (f, "new\n");
  ASSERT_TRUE (err_becomes (*c, replaced (f)));
  want += "new\n";
  ASSERT_TRUE (out_becomes (*c, want));
}

// What the descriptors of process p lead to, as /proc shows them.
std::vector<string>
open_files (pid_t p)
{
  std::vector<string> files;
  const string dir = "/proc/" + std::to_string (p) + "/fd";
  DIR *d = opendir (dir.c_str ());
  if (!d)
    return files;
  while (const dirent *e = readdir (d))
    {
      char target[4096];
      const string link = dir + "/" + e->d_name;
      const ssize_t n = readlink (link.c_str (), target, sizeof target);
      if (n > 0)
        files.emplace_back (target, static_cast<std::size_t> (n));
    }
  closedir (d);
  return files;
}

// Whether one of process p's descriptors is an inotify instance.
bool
has_event_queue (pid_t p)
{
  for (const string &f : open_files (p))
    if (f == "anon_inode:inotify")
      return true;
  return false;
}

// With every descriptor taken, a name that now leads to another file gets
// the old file's descriptor, and a name that is gone gives its descriptor
// back; names that still lead to their files say nothing.  The event mode
// takes one descriptor more for its event queue.
TEST (FollowName, DescriptorsThatRunOutAreGivenBack)
{
  if (std::getenv ("LORP_TEST_BINARY"))
    GTEST_SKIP () << "lorp runs through LORP_TEST_BINARY, which cannot"
                     " start with so few descriptors";
  Temp_dir d;
  std::vector<string> g;
  for (const char *name : {"g1", "g2", "g3", "g4", "g5"})
    g.push_back (d.write (name, "old\n"));
  const bool events = !polling_mode ();
  Run_options opts;
  // Standard input, output and error and the five files (and the event
  // queue): not one more.  Following raises the soft limit to the hard
  // one, so both go down.
  opts.in_child = [events] { allow_descriptors (events ? 9 : 8); };
  std::vector<string> args = {"-F", "-q", "-n", "1", "-s", "0.05"};
  args.insert (args.end (), g.begin (), g.end ());
  auto c = start_lorp (args, opts);
  string want = "old\nold\nold\nold\nold\n";
  ASSERT_TRUE (out_becomes (*c, want));
  marker (*c, g[1], want, "g2 first\n");
  if (events)
    {
      ASSERT_TRUE (has_event_queue (c->pid ()));
    }

  ASSERT_EQ (rename (g[0].c_str (), (g[0] + ".old").c_str ()), 0);
  write_file (g[0], "NEW\n");
  string notices = replaced (g[0]);
  want += "NEW\n";
  ASSERT_TRUE (out_becomes (*c, want));
  ASSERT_TRUE (err_becomes (*c, notices));

  ASSERT_EQ (unlink (g[4].c_str ()), 0);
  notices += inaccessible (g[4], ENOENT);
  ASSERT_TRUE (err_becomes (*c, notices));
  for (std::size_t i = 0; i < 4; i++)
    marker (*c, g[i], want, "more " + std::to_string (i) + "\n");
  EXPECT_EQ (err_now (*c), notices);
  if (events)
    {
      EXPECT_TRUE (has_event_queue (c->pid ()));
    }
}

// A name whose directory is moved away or removed and made again: the new
// directory is watched, so that a file created in it is seen at once, not
// at the next full pass.
TEST (FollowName, DirectoryMovedAwayAndMadeAgain)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    const char *what;
    void (*change) (const string &dir);
    // The interval in the event mode: far longer than the wait for the
    // output, so that only the new directory's watch can have shown it in
    // time.  With events the file whose name was removed is still read
    // (the removal alone changes nothing), and an open file keeps its
    // removed directory from reporting its own end: the next full pass
    // finds the directory replaced.
    const char *event_interval;
  };
  const Case cases[] = {
    {"moved away",
     [] (const string &dir) {
       ASSERT_EQ (rename (dir.c_str (), (dir + ".old").c_str ()), 0);
       ASSERT_EQ (mkdir (dir.c_str (), 0755), 0);
     },
     "30"},
    {"removed",
     [] (const string &dir) {
       ASSERT_EQ (rmdir (dir.c_str ()), 0);
       ASSERT_EQ (mkdir (dir.c_str (), 0755), 0);
     },
     "1"},
  };
  const bool events = !polling_mode ();
  for (const Case &k : cases)
    {
      const string interval = events ? k.event_interval : "0.05";
      SCOPED_TRACE (k.what);
      Temp_dir t;
      const string dir = t.file ("d");
      ASSERT_EQ (mkdir (dir.c_str (), 0755), 0);
      const string x = dir + "/x";
      // Every look at the file re-checks its name, so that its removal
      // is noticed from its own events.
      auto c = start_lorp (
          {"-F", "--max-unchanged-stats=0", "-s", interval, x});
      string notices = diag ("cannot open " + q (x)
                             + " for reading: " + sys_text (ENOENT));
      ASSERT_TRUE (err_becomes (*c, notices));
      // The watches stand once a file that appears and goes again is seen,
      // and the new file's own watch once its data came.
      write_file (x, "");
      notices += appeared (x);
      ASSERT_TRUE (err_becomes (*c, notices, std::chrono::seconds (5)));
      append_file (x, "x0\n");
      ASSERT_TRUE (out_becomes (*c, "x0\n", std::chrono::seconds (5)));
      // Outside the directory, which must be empty to be removed, the old
      // inode lives on, so that the new file gets another.
      ASSERT_EQ (link (x.c_str (), t.file ("keep").c_str ()), 0);
      ASSERT_EQ (unlink (x.c_str ()), 0);
      // With events, a removal alone changes nothing before a full pass
      // (far off): the file that takes the name next replaces the old one.
      if (!events)
        {
          notices += inaccessible (x, ENOENT);
          ASSERT_TRUE (err_becomes (*c, notices, std::chrono::seconds (5)));
        }

      k.change (dir);
      if (HasFatalFailure ())
        return;
      write_file (x, "x1\n");
      notices += events ? replaced (x) : appeared (x);
      ASSERT_TRUE (out_becomes (*c, "x0\nx1\n", std::chrono::seconds (5)));
      ASSERT_TRUE (err_becomes (*c, notices, std::chrono::seconds (5)));
    }
}

// A file held while its name could not be opened is let go once it has no
// link left: it can never come back under the name, and holding it would
// keep its space from being freed.
TEST (FollowName, HeldFileWithoutLinksIsLetGo)
{
  if (const string why = why_nobody_cannot_run_lorp (); !why.empty ())
    GTEST_SKIP () << why;
  Temp_dir d;
  const string f = d.write ("f", "secret\n");
  Run_options opts;
  opts.in_child = become_nobody;
  auto c = start_lorp (
      {"-F", "--max-unchanged-stats=0", "-s", "0.05", f}, opts);
  ASSERT_TRUE (out_becomes (*c, "secret\n"));
  ASSERT_EQ (chmod (f.c_str (), 0), 0);
  const string notices = inaccessible (f, EACCES);
  ASSERT_TRUE (err_becomes (*c, notices));
  // Held, since the name may lead to it again.
  const auto holds = [&] (const string &target) {
    for (const string &o : open_files (c->pid ()))
      if (o == target)
        return true;
    return false;
  };
  EXPECT_TRUE (holds (f));

  // Another unreadable file takes the name in one step.
  const string other = d.write ("other", "other\n");
  ASSERT_EQ (chmod (other.c_str (), 0), 0);
  ASSERT_EQ (rename (other.c_str (), f.c_str ()), 0);
  EXPECT_TRUE (eventually ([&] { return !holds (f + " (deleted)"); }));
  EXPECT_FALSE (holds (f));
  EXPECT_EQ (err_now (*c), notices);
}

// Rotations in quick succession, each a rename and a create, a line
// written before and after each: every line is shown once, with one notice
// per rotation, polling too, since each file holds the name for longer
// than an interval.
TEST (FollowName, RotationsInQuickSuccessionShowEveryLineOnce)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    const char *interval;
    int apart_ms;
  };
  for (const Case &k : {Case{"0.1", 300}, Case{"0.25", 700}})
    {
      SCOPED_TRACE (string ("-s ") + k.interval);
      Temp_dir d;
      const string log = d.write ("log", "a0\n");
      auto c = start_lorp ({"-F", "-s", k.interval, log});
      string out = "a0\n";
      ASSERT_TRUE (out_becomes (*c, out));
      string err;
      ASSERT_NO_FATAL_FAILURE (rotate_in_quick_succession (
          log, log, out, err, std::chrono::milliseconds (k.apart_ms)));
      ASSERT_TRUE (out_becomes (*c, out));
      EXPECT_TRUE (err_becomes (*c, err));
      // Passes more, in case anything came twice after all.
      marker (*c, log, out, "mark 1\n");
      marker (*c, log, out, "mark 2\n");
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), err);
    }
}

// A writer that goes on writing the old file after a rotation, often
// enough that it never stays unchanged: the new file is followed all the
// same, polling too, and every line written to the old one is shown.
TEST (FollowName, WriterThatKeepsWritingTheOldFileIsShown)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const string log = d.write ("log", "old\n");
  auto c = start_lorp ({"-F", "-s", "0.1", log});
  ASSERT_TRUE (out_becomes (*c, "old\n"));
  const int writer = open (log.c_str (), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE (writer, 0) << strerror (errno);
  const auto write_old = [writer] (const string &line) {
    EXPECT_EQ (write (writer, line.data (), line.size ()),
               ssize_t (line.size ()));
  };
  ASSERT_EQ (rename (log.c_str (), d.file ("log.1").c_str ()), 0);
  write_file (log, "new 1\n");
  string late;
  bool new_shown = false;
  for (int i = 0; i < 100 && !new_shown; i++)
    {
      const string line = "late " + std::to_string (i) + "\n";
      write_old (line);
      late += line;
      new_shown = c->wait_for (
          [] (const string &o, const string &) {
            return o.find ("new 1\n") != string::npos;
          },
          std::chrono::milliseconds (30));
    }
  EXPECT_TRUE (new_shown);
  write_old ("late end\n");
  late += "late end\n";
  close (writer);
  ASSERT_TRUE (c->wait_for_out ("late end\n")) << c->out ();
  // The old file's lines once each, in the order written, and the new
  // file's line once, somewhere among them.
  string shown_late = c->out ().substr (string ("old\n").size ());
  const std::size_t at = shown_late.find ("new 1\n");
  ASSERT_NE (at, string::npos);
  shown_late.erase (at, string ("new 1\n").size ());
  EXPECT_EQ (shown_late, late);
  EXPECT_EQ (err_now (*c), replaced (log));
}

// A name gone with its file still written: the file that takes the name
// comes in the same pass as the first half of a line of the old one.  The
// half waits for the rest, though another name's line goes out meanwhile,
// so the line is shown whole, under its name's header, before the new
// file's.
TEST (FollowName, HalfLineOfTheOldFileWaitsWhenTheNameComesBack)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const string a = d.write ("a", "a0\n");
  const string b = d.write ("b", "");
  auto c = start_lorp ({ "-F", "--max-unchanged-stats=0", "-s", "0.5", a, b });
  string out = header (a, true) + "a0\n" + header (b, false);
  ASSERT_TRUE (out_becomes (*c, out));
  const int writer = open (a.c_str (), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE (writer, 0) << strerror (errno);
  const auto write_old = [writer] (const string &text) {
    EXPECT_EQ (write (writer, text.data (), text.size ()),
               ssize_t (text.size ()));
  };
  ASSERT_EQ (rename (a.c_str (), d.file ("a.1").c_str ()), 0);
  string err = inaccessible (a, ENOENT);
  ASSERT_TRUE (err_becomes (*c, err));
  // Within one pause: the name's new file, half a line of the old one and
  // a line of the other name.
  write_file (a, "");
  write_old ("half ");
  append_file (b, "b1\n");
  ASSERT_TRUE (c->wait_for_out ("b1\n")) << c->out ();
  // Well within an interval of that pass.
  write_old ("rest\n");
  close (writer);
  ASSERT_TRUE (c->wait_for_out ("rest\n")) << c->out ();
  append_file (a, "a1\n");
  ASSERT_TRUE (c->wait_for_out ("a1\n")) << c->out ();
  c->kill_and_reap ();
  out += "b1\n" + header (a, false) + "half rest\na1\n";
  err += appeared (a);
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), err);
}

}  // namespace

// A name removed while another link keeps its file: the file's new link
// count is reported at once, but only the directory tells what became of
// the name, and the name is looked up after its grace.  A file that takes
// the name within the grace replaces the old one with one notice, with no
// word of the name being missing in between.
TEST (FollowName, NameRemovedWhileAnotherLinkKeepsItsFileWaitsForItsGrace)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  if (polling_mode ())
    GTEST_SKIP () << "the grace belongs to the event mode";
  Temp_dir t;
  const string x = t.write ("x", "x0\n");
  auto c = start_lorp ({"-F", "--max-unchanged-stats=0", "-s", "30", x});
  ASSERT_TRUE (out_becomes (*c, "x0\n"));
  ASSERT_EQ (link (x.c_str (), t.file ("keep").c_str ()), 0);
  ASSERT_EQ (unlink (x.c_str ()), 0);
  // Well inside the grace of a second, long enough for a turn that
  // looked the name up at once to have found it missing.
  std::this_thread::sleep_for (std::chrono::milliseconds (300));
  write_file (x, "x1\n");
  ASSERT_TRUE (out_becomes (*c, "x0\nx1\n", std::chrono::seconds (5)));
  ASSERT_TRUE (err_becomes (*c, replaced (x), std::chrono::seconds (5)));
}
