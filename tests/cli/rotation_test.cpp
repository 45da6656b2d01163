// Following a name across rotations that come faster than a quiet old file
// is given up: with events, the file that takes the name is followed at
// once, and the files that held it before ("retired" files) are still read
// until they stay unchanged, so a writer that has not re-opened the name
// yet loses nothing.  The polling mode finds the new file only in its
// passes, and its held lines wait for them (its tests of rotations are in
// follow_name_test.cpp), so these run in the event mode only.
#include <algorithm>
#include <dirent.h>
#include <set>
#include <thread>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/emulation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;
using namespace std::chrono_literals;

// What a writer may do to a file it holds open (the old file of a
// rotation).
class Held
{
public:
  explicit Held (const string &path)
      : fd_ (open (path.c_str (), O_WRONLY | O_APPEND | O_CLOEXEC))
  {
    if (fd_ < 0)
      ADD_FAILURE () << "open " << path << ": " << strerror (errno);
  }
  ~Held ()
  {
    if (fd_ >= 0)
      close (fd_);
  }
  Held (const Held &) = delete;
  Held &operator= (const Held &) = delete;

  void
  write (const string &s)
  {
    if (::write (fd_, s.data (), s.size ()) != ssize_t (s.size ()))
      ADD_FAILURE () << "write: " << strerror (errno);
  }

private:
  int fd_;
};

// How many times text occurs in s.
int
occurrences (const string &s, const string &text)
{
  int n = 0;
  for (std::size_t p = s.find (text); p != string::npos;
       p = s.find (text, p + text.size ()))
    n++;
  return n;
}

class Rotation : public Event_test
{
protected:
  Rotation ()
      : Event_test ("the polling mode follows the rules of its own tests",
                    Reports::intact)
  {
  }

  Temp_dir d;
};

// Rotations 0.7 s apart, with a line written before and after each, at the
// default interval: the files that held the name in between are read too.
TEST_F (Rotation, RotationsInQuickSuccessionShowEveryLineOnceInOrder)
{
  struct Case
  {
    string what;
    // The name to follow, given the directory of the log; made by setup.
    std::function<string (const string &log)> setup;
  };
  const std::vector<Case> cases = {
    {"the log's own name", [] (const string &log) { return log; }},
    {"a symbolic link to it in another directory",
     [this] (const string &log) {
       const string links = d.file ("links");
       mkdir (links.c_str (), 0755);
       const string link = links + "/log";
       if (symlink (log.c_str (), link.c_str ()) != 0)
         ADD_FAILURE () << "symlink: " << strerror (errno);
       return link;
     }},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir logs;
      const string log = logs.write ("log", "a0\n");
      const string name = k.setup (log);
      auto c = start_lorp ({"-F", name});
      string out = "a0\n";
      ASSERT_TRUE (out_becomes (*c, out));
      string err;
      ASSERT_NO_FATAL_FAILURE (
          rotate_in_quick_succession (log, name, out, err));
      EXPECT_TRUE (out_becomes (*c, out));
      EXPECT_TRUE (err_becomes (*c, err));
    }
}

// A writer that goes on writing the old file after the rotation (also once
// it has been removed): what it writes is shown, while the new file is
// already followed; the old file is closed once it stays unchanged.
TEST_F (Rotation, WriterStillOnTheOldFileLosesNothing)
{
  struct Case
  {
    string what;
    bool remove_old;
  };
  for (const Case &k : {Case{"renamed", false}, Case{"removed", true}})
    {
      SCOPED_TRACE (k.what);
      const string log = d.write ("log", "old\n");
      const string old = d.file ("log.1");
      auto c = start_lorp ({"-F", "-s", "0.5", log});
      string out = "old\n";
      ASSERT_TRUE (out_becomes (*c, out));
      Held writer (log);
      rotate (log, old);
      if (k.remove_old)
        {
          ASSERT_EQ (unlink (old.c_str ()), 0);
        }
      append_file (log, "new 1\n");
      // The old file keeps changing: it is never left unchanged for the
      // passes that would let the name be looked at again.
      string late;
      bool new_shown = false;
      for (int i = 0; i < 50 && !new_shown; i++)
        {
          const string line = "late " + std::to_string (i) + "\n";
          writer.write (line);
          late += line;
          new_shown = c->wait_for (
              [] (const string &o, const string &) {
                return o.find ("new 1\n") != string::npos;
              },
              100ms);
        }
      ASSERT_TRUE (new_shown);
      writer.write ("late end\n");
      late += "late end\n";
      ASSERT_TRUE (c->wait_for_out ("late end\n")) << c->out ();
      // Every late line once, in the order written.
      string shown_late;
      std::size_t p = out.size ();
      while (p < c->out ().size ())
        {
          const std::size_t nl = c->out ().find ('\n', p);
          const string line = c->out ().substr (p, nl + 1 - p);
          p = nl + 1;
          if (line != "new 1\n")
            shown_late += line;
        }
      EXPECT_EQ (shown_late, late);
      EXPECT_TRUE (c->wait_for (
          [&] (const string &, const string &) {
            return descriptors_on (c->pid (), old) == 0;
          },
          20s))
          << "the old file is still open";
      EXPECT_EQ (err_now (*c), replaced (log));
      c->kill_and_reap ();
      unlink (old.c_str ());
    }
}

// A writer that appends to the old file a few times per interval keeps it
// open whatever the number of unchanged passes allowed, 0 and 1 included:
// copies between the passes do not make it look quiet.
TEST_F (Rotation, OldFileWrittenEveryIntervalStaysOpenForAnyUnchangedCount)
{
  for (const char *n : {"0", "1", "2"})
    {
      SCOPED_TRACE (string ("--max-unchanged-stats=") + n);
      Temp_dir t;
      const string log = t.write ("log", "start\n");
      const string old = t.file ("log.1");
      auto c = start_lorp (
          {"-F", "-s", "0.2", string ("--max-unchanged-stats=") + n, log});
      ASSERT_TRUE (out_becomes (*c, "start\n"));
      Held writer (log);
      rotate (log, old);
      ASSERT_TRUE (c->wait_for_err (replaced (log)));
      // Eight intervals, four lines each.
      string want = "start\n";
      for (int i = 1; i <= 32; i++)
        {
          const string line = "old " + std::to_string (i) + "\n";
          writer.write (line);
          want += line;
          usleep (50 * 1000);
        }
      EXPECT_TRUE (out_becomes (*c, want));
      EXPECT_EQ (err_now (*c), replaced (log));
      // Once the writer stays away, the old file goes.
      EXPECT_TRUE (c->wait_for (
          [&] (const string &, const string &) {
            return descriptors_on (c->pid (), old) == 0;
          },
          20s))
          << "the old file is still open";
      c->kill_and_reap ();
    }
}

// The name taken back by a file that held it before, at once or after the
// name was missing for a moment: what was shown is not shown again.
TEST_F (Rotation, NameMovedBackToAnEarlierFileShowsNothingTwice)
{
  struct Case
  {
    string what;
    bool remove_first;
  };
  for (const Case &k :
       {Case{"moved back over the new file", false},
        Case{"the new file removed, then the old moved back", true}})
    {
      SCOPED_TRACE (k.what);
      const string log = d.write ("log", "old\n");
      const string old = d.file ("log.1");
      auto c = start_lorp ({"-F", "-s", "0.1", log});
      string out = "old\n";
      ASSERT_TRUE (out_becomes (*c, out));
      Held writer (log);
      rotate (log, old);
      append_file (log, "new\n");
      out += "new\n";
      ASSERT_TRUE (out_becomes (*c, out));
      if (k.remove_first)
        {
          // Until the record has been closed: the old file keeps changing
          // meanwhile, so that it is still held when it comes back.
          ASSERT_EQ (unlink (log.c_str ()), 0);
          for (int i = 0; i < 100 && !HasFatalFailure ()
                          && err_now (*c).find (inaccessible (log, ENOENT))
                                 == string::npos;
               i++)
            {
              const string line = "late " + std::to_string (i) + "\n";
              writer.write (line);
              out += line;
              ASSERT_TRUE (out_becomes (*c, out));
              usleep (100 * 1000);
            }
          ASSERT_NE (err_now (*c).find (inaccessible (log, ENOENT)),
                     string::npos);
        }
      ASSERT_EQ (rename (old.c_str (), log.c_str ()), 0);
      append_file (log, "more\n");
      out += "more\n";
      EXPECT_TRUE (out_becomes (*c, out));
      // A pass or two more, in case anything came twice after all.
      marker (*c, log, out, "mark\n");
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), out);
    }
}

// Following by name without retrying: once the name is gone, the files it
// had are read to their end and closed, and the run ends.
TEST_F (Rotation, NoFilesRemainingOnceTheOldFilesAreDrained)
{
  const string log = d.write ("log", "old\n");
  auto c = start_lorp ({"--follow=name", "-s", "0.1", log});
  ASSERT_TRUE (out_becomes (*c, "old\n"));
  Held writer (log);
  rotate (log, d.file ("log.1"));
  append_file (log, "new\n");
  // The new file is followed before its name goes.
  ASSERT_TRUE (c->wait_for_out ("new\n"));
  writer.write ("late\n");
  ASSERT_EQ (unlink (log.c_str ()), 0);
  ASSERT_TRUE (c->wait_exit (20s));
  // The new file's line and the old file's late one, each once.
  EXPECT_EQ (occurrences (c->out (), "new\n"), 1);
  EXPECT_EQ (occurrences (c->out (), "late\n"), 1);
  EXPECT_EQ (c->out ().size (), string ("old\nnew\nlate\n").size ());
  const string &err = c->err ();
  const string last = diag ("no files remaining");
  EXPECT_TRUE (err.size () >= last.size ()
               && err.compare (err.size () - last.size (), last.size (), last)
                      == 0)
      << err;
  // The initial output went well.
  EXPECT_EQ (c->status (), 0);
}

// A log that has been quiet for longer than the unchanged passes allow is
// rotated, and its writer then writes what it still had through its old
// descriptor.
TEST_F (Rotation, QuietLogRotatedThenWrittenLateIsShown)
{
  const string log = d.write ("log", "old\n");
  auto c = start_lorp ({"-F", "-s", "0.05", log});
  ASSERT_TRUE (out_becomes (*c, "old\n"));
  Held writer (log);
  // Many more unchanged passes than the five allowed.
  usleep (600 * 1000);
  rotate (log, d.file ("log.1"));
  ASSERT_TRUE (c->wait_for_err (replaced (log)));
  writer.write ("late\n");
  append_file (log, "new\n");
  ASSERT_TRUE (c->wait_for (
      [] (const string &o, const string &) {
        return o.find ("late\n") != string::npos
               && o.find ("new\n") != string::npos;
      },
      10s))
      << c->out ();
  EXPECT_EQ (c->out ().size (), string ("old\nlate\nnew\n").size ());
  EXPECT_EQ (err_now (*c), replaced (log));
}

// An old file that shrinks is no longer the record's: it is closed without
// a notice, and what is written to it afterwards is not shown.
TEST_F (Rotation, RetiredFileThatShrinksIsClosedSilently)
{
  const string log = d.write ("log", "old\n");
  const string old = d.file ("log.1");
  // Never closed for staying unchanged within the test.
  auto c = start_lorp ({"-F", "-s", "0.1", "--max-unchanged-stats=100000",
                        log});
  string out = "old\n";
  ASSERT_TRUE (out_becomes (*c, out));
  Held writer (log);
  rotate (log, old);
  append_file (log, "new\n");
  out += "new\n";
  ASSERT_TRUE (out_becomes (*c, out));
  writer.write ("late\n");
  out += "late\n";
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_EQ (descriptors_on (c->pid (), old), 1);
  ASSERT_EQ (truncate (old.c_str (), 0), 0);
  EXPECT_TRUE (c->wait_for (
      [&] (const string &, const string &) {
        return descriptors_on (c->pid (), old) == 0;
      },
      10s));
  writer.write ("after\n");
  marker (*c, log, out, "more\n");
  marker (*c, log, out, "more again\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), replaced (log));
}

// A symbolic link pointed at another file while the old target is still
// written: the new target is followed at once, the old one read on.
TEST_F (Rotation, LinkPointedElsewhereIsFollowedAtOnce)
{
  const string a = d.write ("a", "a0\n");
  const string b = d.write ("b", "b0\n");
  const string link = d.file ("log");
  ASSERT_EQ (symlink (a.c_str (), link.c_str ()), 0);
  auto c = start_lorp ({"-F", "-s", "0.5", link});
  ASSERT_TRUE (out_becomes (*c, "a0\n"));
  const string tmp = d.file ("log.tmp");
  ASSERT_EQ (symlink (b.c_str (), tmp.c_str ()), 0);
  ASSERT_EQ (rename (tmp.c_str (), link.c_str ()), 0);
  // a keeps changing, so only the link's own change can bring b in.
  bool b_shown = false;
  string late;
  for (int i = 0; i < 50 && !b_shown; i++)
    {
      const string line = "a" + std::to_string (i + 1) + "\n";
      append_file (a, line);
      late += line;
      b_shown = c->wait_for_out ("b0\n", 100ms);
    }
  ASSERT_TRUE (b_shown);
  EXPECT_TRUE (c->wait_for (
      [&] (const string &o, const string &) {
        return o.size () == string ("a0\nb0\n").size () + late.size ();
      },
      10s))
      << c->out ();
  EXPECT_EQ (err_now (*c), replaced (link));
}

// Two names for one file, rotated: both records go on with the new file,
// and the old file's end under one record does not end the other's.
TEST_F (Rotation, TwoRecordsOnOneFileBothFollowTheRotation)
{
  const string log = d.write ("log", "old\n");
  const string dot = d.path () + "/./log";
  auto c = start_lorp ({"-q", "-F", "-s", "0.1", log, dot});
  string out = "old\nold\n";
  ASSERT_TRUE (out_becomes (*c, out));
  rotate (log, d.file ("log.1"));
  append_file (log, "new\n");
  out += "new\nnew\n";
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_TRUE (c->wait_for (
      [&] (const string &, const string &e) {
        return e.find (replaced (log)) != string::npos
               && e.find (replaced (dot)) != string::npos;
      },
      10s))
      << c->err ();
  // The old file is let go of by both.
  ASSERT_TRUE (c->wait_for (
      [&] (const string &, const string &) {
        return descriptors_on (c->pid (), d.file ("log.1")) == 0;
      },
      10s));
  for (int i = 0; i < 3; i++)
    {
      const string line = "more " + std::to_string (i) + "\n";
      append_file (log, line);
      out += line + line;
      ASSERT_TRUE (out_becomes (*c, out));
    }
  EXPECT_EQ (err_now (*c).size (),
             replaced (log).size () + replaced (dot).size ());
}

// Rotations far faster than old files are given up, with the writer
// holding every old file open: lorp's descriptors stay within its bound
// of old files per name, and every line written before the next rotation
// is shown.
TEST_F (Rotation, RotationsFasterThanTheBoundKeepDescriptorsWithinIt)
{
  const string log = d.write ("log", "");
  auto c = start_lorp ({"-F", "-s", "0.1", "--max-unchanged-stats=1000", log});
  ASSERT_TRUE (c->wait_for (
      [&] (const string &, const string &) {
        return descriptors_on (c->pid (), log) == 1;
      },
      10s));
  const int at_start = descriptors (c->pid ());
  std::vector<std::unique_ptr<Held>> writers;
  string out;
  int most = at_start;
  for (int r = 0; r < 40; r++)
    {
      const string line = "r" + std::to_string (r) + "\n";
      writers.push_back (std::make_unique<Held> (log));
      writers.back ()->write (line);
      out += line;
      // The line is in before the next rotation moves the name on.
      ASSERT_TRUE (out_becomes (*c, out));
      rotate (log, log + "." + std::to_string (r));
      most = std::max (most, descriptors (c->pid ()));
    }
  // The bound of old files per name, and a little room for the rest.
  EXPECT_LE (most, at_start + 16 + 2);
  // The last rotation's notice has no line after it to wait for.
  EXPECT_TRUE (c->wait_for (
      [&] (const string &, const string &e) {
        return occurrences (e, replaced (log)) >= 40;
      },
      10s));
  EXPECT_EQ (occurrences (c->err (), replaced (log)), 40);
}

// How long lorp waits before it tells that a name its file left is
// missing, for an interval in seconds.
double
grace_for (double interval)
{
  return std::min (std::max (interval, 0.25), 1.0);
}

double
seconds_since (std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now ()
                                        - t)
      .count ();
}

// A name that its file left (removed, moved away, its last link gone) is
// told of once a grace has passed, long before the unchanged passes would
// tell of it at the long interval, and not before the grace even where
// they would at once; the file it left is still read, and what takes the
// name afterwards is followed without showing anything twice.
TEST_F (Rotation, NameLeftIsToldOnceItsGraceHasPassed)
{
  using Change = std::function<void (const string &log, const string &old)>;
  struct Case
  {
    string what;
    string mode;
    // The name's place in the test's directory.
    string where;
    // Makes the name's file leave the name; old is where it may go.
    Change leave;
    // What happens to the name after the notice.
    Change then;
    // What that shows: a new file's line and its notice, or more of the
    // old file, taken back.
    bool appears;
    bool taken_back;
    // Also at the short interval, where the old file is soon closed.
    bool short_too;
  };
  const Change nothing = [] (const string &, const string &) {};
  const Change removed = [] (const string &log, const string &) {
    ASSERT_EQ (unlink (log.c_str ()), 0);
  };
  const Change moved = [] (const string &log, const string &old) {
    ASSERT_EQ (rename (log.c_str (), old.c_str ()), 0);
  };
  const Change created
      = [] (const string &log, const string &) { write_file (log, "new\n"); };
  const std::vector<Case> cases = {
    {"removed, then made again", "-F", "log", removed, created, true, false,
     true},
    {"removed, without --retry", "--follow=name", "log", removed, nothing,
     false, false, true},
    {"moved away, a new file after the grace", "-F", "log", moved, created,
     true, false, true},
    {"moved away, then moved back", "-F", "log", moved,
     [] (const string &log, const string &old) {
       ASSERT_EQ (rename (old.c_str (), log.c_str ()), 0);
     },
     false, true, false},
    {"moved away, then linked back", "-F", "log", moved,
     [] (const string &log, const string &old) {
       ASSERT_EQ (link (old.c_str (), log.c_str ()), 0);
     },
     false, true, false},
    // The name's directory goes first: no report names the name itself.
    {"its last link removed while its directory is away", "-F", "d/log",
     [] (const string &log, const string &) {
       const string dir = log.substr (0, log.rfind ('/'));
       ASSERT_EQ (rename (dir.c_str (), (dir + ".old").c_str ()), 0);
       ASSERT_EQ (unlink ((dir + ".old/log").c_str ()), 0);
     },
     nothing, false, false, false},
  };
  for (const string interval : {"30", "0.05"})
    for (const Case &k : cases)
      {
        const bool long_run = interval == "30";
        if (!long_run && !k.short_too)
          continue;
        SCOPED_TRACE (k.what + ", " + k.mode + " -s " + interval);
        Temp_dir t;
        mkdir (t.file ("d").c_str (), 0755);
        const string log = t.file (k.where);
        const string old = log + ".1";
        write_file (log, "old\n");
        // Unchanged passes would tell of the name at once at the short
        // interval, and never within the test at the long one.
        auto c = start_lorp (
            {k.mode, "-s", interval, "--max-unchanged-stats=0", log});
        string out = "old\n";
        ASSERT_TRUE (out_becomes (*c, out));
        Held writer (log);
        const auto left = std::chrono::steady_clock::now ();
        k.leave (log, old);
        const string gone = k.mode == "-F"
                                ? inaccessible (log, ENOENT)
                                : diag (log + ": " + sys_text (ENOENT));
        // Without --retry at the short interval the run may end (below)
        // within a pass of the notice: the notice comes first, whatever
        // follows it.
        ASSERT_TRUE (c->wait_for (
            [&] (const string &, const string &err) {
              return err.compare (0, gone.size (), gone) == 0;
            },
            5s))
            << c->err ();
        EXPECT_GE (seconds_since (left),
                   0.9 * grace_for (std::stod (interval)));
        if (!long_run && k.mode != "-F")
          {
            // The old file stays unchanged: the run ends.
            ASSERT_TRUE (c->wait_exit (5s));
            EXPECT_EQ (c->err (), gone + diag ("no files remaining"));
            EXPECT_EQ (c->out (), out);
            continue;
          }
        if (long_run)
          {
            writer.write ("late\n");
            out += "late\n";
            ASSERT_TRUE (out_becomes (*c, out));
          }
        k.then (log, old);
        const string err = gone + (k.appears ? appeared (log) : "");
        if (k.appears)
          out += "new\n";
        ASSERT_TRUE (err_becomes (*c, err));
        ASSERT_TRUE (out_becomes (*c, out));
        if (k.taken_back)
          {
            writer.write ("more\n");
            out += "more\n";
            ASSERT_TRUE (out_becomes (*c, out));
          }
        c->kill_and_reap ();
        EXPECT_EQ (c->out (), out);
        EXPECT_EQ (c->err (), err);
      }
}

// Following by name without --retry, a name removed for good ends the run
// once its old file has stayed unchanged for the passes allowed, and the
// passes that found it unchanged before and during the grace count: within
// max (N, 1) + 1 intervals of the removal, as if it had been retired at
// once.
TEST_F (Rotation, NameRemovedForGoodEndsTheRunWithinTheUnchangedPasses)
{
  const double interval = 1;
  const int n = 2;
  const string log = d.write ("log", "old\n");
  auto c = start_lorp ({"--follow=name", "-s", "1",
                        "--max-unchanged-stats=" + std::to_string (n), log});
  ASSERT_TRUE (out_becomes (*c, "old\n"));
  // More passes than n find the file unchanged before it goes.
  usleep (static_cast<useconds_t> ((n + 1.2) * interval * 1e6));
  const auto removed = std::chrono::steady_clock::now ();
  ASSERT_EQ (unlink (log.c_str ()), 0);
  ASSERT_TRUE (c->wait_exit (10s));
  EXPECT_LT (seconds_since (removed),
             (n + 1) * interval * deadline_factor ());
  EXPECT_EQ (c->err (), diag (log + ": " + sys_text (ENOENT))
                            + diag ("no files remaining"));
  EXPECT_EQ (c->out (), "old\n");
}

// The new file of a rotation takes the name within its grace: one notice,
// then and after the grace; the old file is still read.
TEST_F (Rotation, NewFileWithinTheGraceGivesOneNotice)
{
  for (const string interval : {"30", "0.05"})
    {
      SCOPED_TRACE ("-s " + interval);
      Temp_dir t;
      const string log = t.write ("log", "old\n");
      auto c = start_lorp (
          {"-F", "-s", interval, "--max-unchanged-stats=0", log});
      string out = "old\n";
      ASSERT_TRUE (out_becomes (*c, out));
      Held writer (log);
      {
        Stopped s (*c);
        ASSERT_EQ (rename (log.c_str (), (log + ".1").c_str ()), 0);
        write_file (log, "new\n");
      }
      out += "new\n";
      ASSERT_TRUE (out_becomes (*c, out));
      ASSERT_TRUE (err_becomes (*c, replaced (log)));
      // At the short interval the old file, unchanged, is soon closed.
      if (interval == "30")
        {
          writer.write ("late\n");
          out += "late\n";
          ASSERT_TRUE (out_becomes (*c, out));
        }
      // Past the end of the grace that the move began.
      usleep (static_cast<useconds_t> (
          1.5e6 * grace_for (std::stod (interval))));
      marker (*c, log, out, "more\n");
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), replaced (log));
    }
}

// The inodes that process p's inotify watches are set on, as its
// descriptors' fdinfo in /proc lists them.
std::set<ino_t>
watched_inodes (pid_t p)
{
  std::set<ino_t> inodes;
  const string dir = "/proc/" + std::to_string (p) + "/fdinfo";
  DIR *d = opendir (dir.c_str ());
  if (!d)
    return inodes;
  while (const dirent *e = readdir (d))
    {
      FILE *info = std::fopen ((dir + "/" + e->d_name).c_str (), "r");
      if (!info)
        continue;
      char line[512];
      while (std::fgets (line, sizeof line, info))
        if (const char *at = std::strstr (line, " ino:");
            at && std::strncmp (line, "inotify", 7) == 0)
          inodes.insert (std::strtoul (at + 5, nullptr, 16));
      std::fclose (info);
    }
  closedir (d);
  return inodes;
}

ino_t
inode_of (const string &path)
{
  struct stat st;
  EXPECT_EQ (stat (path.c_str (), &st), 0) << path << ": " << strerror (errno);
  return st.st_ino;
}

// A change anywhere in the path of a followed name is reported: a file
// that takes the name in a directory made again, or in the directory that
// a re-pointed link leads to now, is shown from its start though it holds
// the name for a moment only.  The interval is far longer than the test:
// no full pass can have seen it.
TEST_F (Rotation, ChangeAnywhereInThePathIsSeenAtOnce)
{
  struct Case
  {
    const char *what;
    // The directories to make, and the name to follow (relative to the
    // test's directory, lorp's working directory).
    std::vector<string> dirs;
    string name;
    // The directory that lorp watches for the change, and whether the
    // change replaces it (lorp then lets the old one's watch go first).
    string watched;
    bool replaced;
    // The change: its first step, after which lorp is let hear of it when
    // it replaces the watched directory, and its second.
    std::function<void (const Temp_dir &)> away;
    std::function<void (const Temp_dir &)> back;
    // Where the file that takes the name is made.
    string log;
  };
  const std::vector<Case> cases = {
    {"the name's own directory moved away and made again", {"d"}, "d/log",
     "d", true,
     [] (const Temp_dir &t) {
       ASSERT_EQ (rename (t.file ("d").c_str (), t.file ("d.old").c_str ()),
                  0);
     },
     [] (const Temp_dir &t) {
       ASSERT_EQ (mkdir (t.file ("d").c_str (), 0755), 0);
     },
     "d/log"},
    {"a grandparent moved away and made again", {"a", "a/b"}, "a/b/log",
     "a", true,
     [] (const Temp_dir &t) {
       ASSERT_EQ (rename (t.file ("a").c_str (), t.file ("a.old").c_str ()),
                  0);
     },
     [] (const Temp_dir &t) {
       ASSERT_EQ (mkdir (t.file ("a").c_str (), 0755), 0);
       ASSERT_EQ (mkdir (t.file ("a/b").c_str (), 0755), 0);
     },
     "a/b/log"},
    {"a link among the directories pointed elsewhere", {"v1", "v2"},
     "cur/log", ".", false,
     [] (const Temp_dir &t) {
       ASSERT_EQ (symlink ("v2", t.file ("cur.new").c_str ()), 0);
       ASSERT_EQ (rename (t.file ("cur.new").c_str (), t.file ("cur").c_str ()),
                  0);
     },
     [] (const Temp_dir &) {},
     "v2/log"},
  };
  // How long the first file holds the name.
  const auto moment = 30ms * deadline_factor ();
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir t;
      for (const string &dir : k.dirs)
        ASSERT_EQ (mkdir (t.file (dir).c_str (), 0755), 0);
      ASSERT_EQ (symlink ("v1", t.file ("cur").c_str ()), 0);
      write_file (t.file (k.name), "");
      Run_options opts;
      opts.cwd = t.path ();
      auto c = start_lorp ({"-F", "-s", "30", k.name}, opts);
      const ino_t dir = inode_of (t.file (k.watched));
      const auto watched = [&] {
        return watched_inodes (c->pid ()).count (dir) != 0;
      };
      ASSERT_TRUE (c->wait_for (
          [&] (const string &, const string &) { return watched (); }, 5s));
      k.away (t);
      if (k.replaced)
        {
          ASSERT_TRUE (c->wait_for (
              [&] (const string &, const string &) { return !watched (); },
              5s));
        }
      k.back (t);
      if (HasFatalFailure ())
        return;
      const string log = t.file (k.log);
      write_file (log, "first\n");
      std::this_thread::sleep_for (moment);
      rotate (log, log + ".1");
      append_file (log, "second\n");
      EXPECT_TRUE (out_becomes (*c, "first\nsecond\n", 5s));
      EXPECT_TRUE (err_becomes (*c, replaced (k.name) + replaced (k.name), 5s));
    }
}

// A symbolic link whose target is rotated in a burst, each rotation a
// rename and a create as fast as they go: the link's target directory
// stays watched throughout, so a line written afterwards is shown at once
// though the interval is long.
TEST_F (Rotation, LinkWhoseTargetIsRotatedInABurstStaysFollowed)
{
  const string l = d.file ("l");
  const string t = d.file ("t");
  ASSERT_EQ (mkdir (l.c_str (), 0755), 0);
  ASSERT_EQ (mkdir (t.c_str (), 0755), 0);
  const string t0 = t + "/t0";
  write_file (t0, "");
  const string link = l + "/log";
  ASSERT_EQ (symlink (t0.c_str (), link.c_str ()), 0);
  auto c = start_lorp ({"-F", "-s", "2", link});
  string out;
  marker (*c, t0, out, "start\n");
  // Several bursts, since whether lorp follows the link while the target
  // is missing comes by chance; the target stays missing for a moment
  // after each rename, as a script's steps take, so that it comes often.
  int rotated = 0;
  for (int burst = 0; burst < 4; burst++)
    {
      SCOPED_TRACE ("burst " + std::to_string (burst));
      for (int k = 0; k < 20; k++, rotated++)
        {
          const string n = std::to_string (rotated);
          append_file (t0, "line " + n + "\n");
          ASSERT_EQ (rename (t0.c_str (), (t0 + ".r" + n).c_str ()), 0);
          std::this_thread::sleep_for (300us);
          write_file (t0, "");
        }
      std::this_thread::sleep_for (300ms);
      const string marker_line = "MARKER " + std::to_string (burst) + "\n";
      append_file (t0, marker_line);
      EXPECT_TRUE (c->wait_for_out (marker_line, 200ms)) << c->out ();
      ASSERT_TRUE (c->wait_for_out (marker_line, 5s));
      EXPECT_EQ (occurrences (c->out (), marker_line), 1);
    }
}

// An interval longer than any of the tests below takes: a line held back
// never waits long enough to go out on its own there.
string
long_interval ()
{
  return std::to_string (30 * deadline_factor ());
}

// The processor time that process pid has used so far.
std::chrono::milliseconds
processor_time (pid_t pid)
{
  std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
  string stat ((std::istreambuf_iterator<char> (in)),
               std::istreambuf_iterator<char> ());
  // The fields after the command, which may hold spaces, in parentheses.
  std::istringstream rest (stat.substr (stat.rfind (')') + 2));
  string field;
  long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; k++)
    if (k == 14)
      utime = std::stoll (field);
    else if (k == 15)
      stime = std::stoll (field);
  return std::chrono::milliseconds ((utime + stime) * 1000
                                    / sysconf (_SC_CLK_TCK));
}

// A line begun in the old file while the new file gets a whole one: each
// line comes out whole, the one that was complete first.  With -c the
// line delimiter still marks where output may switch; with -z it is NUL.
TEST_F (Rotation, LinesOfTheOldAndTheNewFileStayWhole)
{
  struct Case
  {
    string what;
    std::vector<string> options;
    char delimiter;
  };
  const std::vector<Case> cases = {
    {"lines", {"-F"}, '\n'},
    {"-z", {"-F", "-z"}, '\0'},
    {"-c", {"-F", "-c", "+1"}, '\n'},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir t;
      const string e (1, k.delimiter);
      const string log = t.write ("log", "start" + e);
      std::vector<string> args = k.options;
      for (const string &a : {string ("-s"), long_interval (), log})
        args.push_back (a);
      auto c = start_lorp (args);
      string out = "start" + e;
      ASSERT_TRUE (out_becomes (*c, out));
      Held writer (log);
      rotate (log, t.file ("log.1"));
      ASSERT_TRUE (err_becomes (*c, replaced (log)));
      writer.write ("old-part1-");
      // Not the synchronisation: the order of the two writes, as a
      // reader would most likely see them one by one.
      usleep (50 * 1000);
      append_file (log, "new line" + e);
      ASSERT_TRUE (out_becomes (*c, out + "new line" + e));
      writer.write ("old-part2" + e);
      out += "new line" + e + "old-part1-old-part2" + e;
      EXPECT_TRUE (out_becomes (*c, out));
      marker (*c, log, out, "more" + e);
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), replaced (log));
    }
}

// An unfinished line held back goes out as it is once it has waited one
// interval, without the loop spinning meanwhile.
TEST_F (Rotation, HeldLineGoesOutAfterOneInterval)
{
  const string log = d.write ("log", "start\n");
  auto c = start_lorp ({"-F", "-s", "1", log});
  ASSERT_TRUE (out_becomes (*c, "start\n"));
  Held writer (log);
  rotate (log, d.file ("log.1"));
  ASSERT_TRUE (err_becomes (*c, replaced (log)));
  const auto began = std::chrono::steady_clock::now ();
  const auto processor_before = processor_time (c->pid ());
  writer.write ("old-part1-");
  append_file (log, "new line\n");
  ASSERT_TRUE (out_becomes (*c, "start\nnew line\n"));
  ASSERT_TRUE (out_becomes (*c, "start\nnew line\nold-part1-"));
  const auto waited = std::chrono::steady_clock::now () - began;
  EXPECT_GE (waited, 1s);
  EXPECT_LT (processor_time (c->pid ()) - processor_before, waited / 2);
  EXPECT_EQ (err_now (*c), replaced (log));
}

// Closing a file that holds a line back lets the line go first: here the
// oldest old file, closed when more rotations come than old files are
// kept, long before an interval is over.
TEST_F (Rotation, HeldLineGoesOutWhenItsFileIsClosed)
{
  const string log = d.write ("log", "start\n");
  const string oldest = d.file ("log.0");
  auto c = start_lorp ({"-F", "-s", long_interval (), log});
  ASSERT_TRUE (out_becomes (*c, "start\n"));
  Held writer (log);
  rotate (log, oldest);
  string err = replaced (log);
  ASSERT_TRUE (err_becomes (*c, err));
  writer.write ("old-part1-");
  append_file (log, "new line\n");
  const string out = "start\nnew line\n";
  ASSERT_TRUE (out_becomes (*c, out));
  // The first rotation and 15 more fill the bound of 16 old files; one
  // more closes the oldest.
  for (int r = 1; r <= 15; r++)
    {
      rotate (log, log + "." + std::to_string (r));
      err += replaced (log);
      ASSERT_TRUE (err_becomes (*c, err));
    }
  c->poll ();
  ASSERT_EQ (c->out (), out);
  ASSERT_EQ (descriptors_on (c->pid (), oldest), 1);
  rotate (log, log + ".16");
  err += replaced (log);
  EXPECT_TRUE (out_becomes (*c, out + "old-part1-"));
  EXPECT_TRUE (err_becomes (*c, err));
  // The line may be written before the file is closed.
  EXPECT_TRUE (c->wait_for (
      [&] (const string &, const string &) {
        return descriptors_on (c->pid (), oldest) == 0;
      },
      5s))
      << "the oldest old file is still open";
}

// The end of the loop lets every held line go: when the watched process
// dies, and when no file is left ("no files remaining", where the old
// file is closed once it stays unchanged).
TEST_F (Rotation, HeldLinesGoOutWhenTheLoopEnds)
{
  struct Case
  {
    string what;
    bool watch_process;
  };
  for (const Case &k :
       {Case{"--pid", true}, Case{"no files remaining", false}})
    {
      SCOPED_TRACE (k.what);
      Temp_dir t;
      const string log = t.write ("log", "start\n");
      Child writer_process ({"sleep", "1000"});
      std::vector<string> args;
      if (k.watch_process)
        args = {"-F", "-s", long_interval (),
                "--pid=" + std::to_string (writer_process.pid ()), log};
      else
        args = {"--follow=name", "-s",
                std::to_string (0.2 * deadline_factor ()), log};
      auto c = start_lorp (args);
      ASSERT_TRUE (out_becomes (*c, "start\n"));
      Held writer (log);
      rotate (log, t.file ("log.1"));
      ASSERT_TRUE (err_becomes (*c, replaced (log)));
      writer.write ("old-part1-");
      append_file (log, "new line\n");
      ASSERT_TRUE (out_becomes (*c, "start\nnew line\n"));
      if (k.watch_process)
        writer_process.kill_and_reap ();
      else
        ASSERT_EQ (unlink (log.c_str ()), 0);
      ASSERT_TRUE (c->wait_exit (20s));
      EXPECT_EQ (c->out (), "start\nnew line\nold-part1-");
      EXPECT_EQ (c->status (), 0);
      if (k.watch_process)
        EXPECT_EQ (c->err (), replaced (log));
      else
        {
          const string last = diag ("no files remaining");
          const string &e = c->err ();
          EXPECT_TRUE (
              e.size () >= last.size ()
              && e.compare (e.size () - last.size (), last.size (), last) == 0)
              << e;
        }
    }
}

// A held line gives its record no header of its own until it goes out:
// another record's lines come between, each under its header, and the
// held line comes whole under the right one.
TEST_F (Rotation, HeldLineShowsNoHeaderUntilItGoesOut)
{
  const string a = d.write ("a", "start a\n");
  const string b = d.write ("b", "start b\n");
  auto c = start_lorp ({"-F", "-s", long_interval (), a, b});
  string out = "==> " + a + " <==\nstart a\n\n==> " + b + " <==\nstart b\n";
  ASSERT_TRUE (out_becomes (*c, out));
  Held writer (a);
  rotate (a, d.file ("a.1"));
  ASSERT_TRUE (err_becomes (*c, replaced (a)));
  writer.write ("old-part1-");
  usleep (50 * 1000);
  append_file (b, "b line\n");
  out += "b line\n";
  ASSERT_TRUE (out_becomes (*c, out));
  writer.write ("old-part2\n");
  out += "\n==> " + a + " <==\nold-part1-old-part2\n";
  EXPECT_TRUE (out_becomes (*c, out));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), replaced (a));
}

// A record with one open file copies what comes as it comes, an
// unfinished line included, at once.
TEST_F (Rotation, OneOpenFileShowsAnUnfinishedLineAtOnce)
{
  for (const char *follow : {"-f", "-F"})
    {
      SCOPED_TRACE (follow);
      Temp_dir t;
      const string log = t.write ("log", "start\n");
      auto c = start_lorp ({follow, "-s", long_interval (), log});
      ASSERT_TRUE (out_becomes (*c, "start\n"));
      append_file (log, "part");
      EXPECT_TRUE (out_becomes (*c, "start\npart"));
      append_file (log, "ial\n");
      EXPECT_TRUE (out_becomes (*c, "start\npartial\n"));
      c->kill_and_reap ();
      EXPECT_EQ (c->err (), "");
    }
}

}  // namespace
