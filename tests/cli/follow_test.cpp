// Following by descriptor: growth, truncation, headers between files, start
// offsets beyond the end, FIFOs, terminals, standard input, --pid, and the
// runs that end by themselves.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "src/output/block.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

TEST (Follow, CopiesExactlyWhatTheFileGains)
{
  Temp_dir d;
  const string f = d.write ("f", "a\nb\n");
  auto c = start_lorp ({"-f", "-s", "0.05", f});
  string want = "a\nb\n";
  ASSERT_TRUE (out_becomes (*c, want));

  // Unterminated lines are shown as they come; a gain of several blocks in
  // one pass arrives whole.
  const string big (2 * lorp::block_size + 1, 'x');
  for (const string &more : {string ("c\n"), string ("par"), string ("tial\n"),
                             big, string ("\nend\n")})
    {
      append_file (f, more);
      want += more;
      ASSERT_TRUE (out_becomes (*c, want));
    }
  EXPECT_EQ (err_now (*c), "");
}

TEST (Follow, TruncationIsReportedAndOnlyLaterDataShown)
{
  Temp_dir d;
  const string f = d.write ("f", "one\ntwo\n");
  auto c = start_lorp ({"-f", "-s", "0.05", f});
  ASSERT_TRUE (out_becomes (*c, "one\ntwo\n"));

  ASSERT_EQ (truncate (f.c_str (), 4), 0);
  ASSERT_TRUE (err_becomes (*c, diag (f + ": file truncated")));
  // What the file held at the notice is never shown; what comes after it is.
  append_file (f, "three\n");
  ASSERT_TRUE (out_becomes (*c, "one\ntwo\nthree\n"));
  EXPECT_EQ (err_now (*c), diag (f + ": file truncated"));
}

TEST (Follow, TruncateAndRefillBeyondTheOldLengthIsNoTruncation)
{
  Temp_dir d;
  const string f = d.write ("f", "one\ntwo\n");
  auto c = start_lorp ({"-f", "-s", "0.05", f});
  ASSERT_TRUE (out_becomes (*c, "one\ntwo\n"));
  {
    // Both steps fall between two of lorp's looks at the file.
    Stopped stopped (*c);
    write_file (f, "ONE\nTWO\nTHREE\n");
  }
  // Output goes on from the old length (8 bytes).
  ASSERT_TRUE (out_becomes (*c, "one\ntwo\nTHREE\n"));
  EXPECT_EQ (err_now (*c), "");
}

TEST (Follow, TwoFilesWrittenAlternatelyGetHeadersOnEachChange)
{
  Temp_dir d;
  const string a = d.write ("a", "a1\n");
  const string b = d.write ("b", "b1\n");
  auto c = start_lorp ({"-f", "-s", "0.05", a, b});
  string want = "==> " + a + " <==\na1\n\n==> " + b + " <==\nb1\n";
  ASSERT_TRUE (out_becomes (*c, want));

  struct Step
  {
    string file;
    string data;
    string shown;
  };
  const std::vector<Step> steps = {
    {a, "a2\n", "\n==> " + a + " <==\na2\n"},
    {a, "a3\n", "a3\n"},
    {b, "b2", "\n==> " + b + " <==\nb2"},
    {b, "\n", "\n"},
    {a, "a4\n", "\n==> " + a + " <==\na4\n"},
  };
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.data);
      append_file (s.file, s.data);
      want += s.shown;
      ASSERT_TRUE (out_becomes (*c, want));
    }

  // A file touched without new data still gets its header.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ (utimensat (AT_FDCWD, b.c_str (), times, 0), 0);
  want += "\n==> " + b + " <==\n";
  ASSERT_TRUE (out_becomes (*c, want));
  EXPECT_EQ (err_now (*c), "");

  // The truncation notice goes to standard error: the file's next data
  // still comes under its own header, since b's header was shown last.
  ASSERT_EQ (truncate (a.c_str (), 3), 0);
  ASSERT_TRUE (err_becomes (*c, diag (a + ": file truncated")));
  append_file (a, "a5\n");
  want += "\n==> " + a + " <==\na5\n";
  ASSERT_TRUE (out_becomes (*c, want));
}

TEST (Follow, DataOfAFileMissingAtTheStartComesUnderItsOwnHeader)
{
  Temp_dir d;
  const string a = d.write ("a", "a1\n");
  const string missing = d.file ("missing");
  auto c = start_lorp ({"-f", "-s", "0.05", a, missing});
  const string cannot_open = diag ("cannot open " + q (missing)
                                   + " for reading: " + sys_text (ENOENT));
  ASSERT_TRUE (out_becomes (*c, "==> " + a + " <==\na1\n"));
  ASSERT_TRUE (err_becomes (*c, cannot_open));

  replace_file (missing, "m1\n");
  ASSERT_TRUE (out_becomes (*c, "==> " + a + " <==\na1\n\n==> " + missing
                                    + " <==\nm1\n"));
  EXPECT_EQ (err_now (*c), cannot_open + appeared (missing));
}

TEST (Follow, StartOffsetBeyondTheEndOfAFile)
{
  Temp_dir d;
  const string f = d.write ("f", "0123456789");
  // A second file, also read from byte 16 on, shows when passes have run.
  const string m = d.write ("m", "mmmmmmmmmmmmmm\n");
  auto c = start_lorp ({"-f", "-q", "-c", "+16", "-s", "0.05", f, m});
  string want;
  marker (*c, m, want, "m1\n");
  marker (*c, m, want, "m2\n");
  // Passes over the untouched 10-byte file gave no "file truncated".
  EXPECT_EQ (err_now (*c), "");

  // The file reaches byte 16: output starts exactly there.
  append_file (f, "abcde");
  marker (*c, m, want, "m3\n");
  marker (*c, m, want, "m4\n");
  append_file (f, "fgh\n");
  want += "fgh\n";
  ASSERT_TRUE (out_becomes (*c, want));
  EXPECT_EQ (err_now (*c), "");

  // A real truncation is still noticed, even to a length beyond the start
  // offset.
  ASSERT_EQ (truncate (f.c_str (), 17), 0);
  ASSERT_TRUE (err_becomes (*c, diag (f + ": file truncated")));
  append_file (f, "XY\n");
  want += "XY\n";
  ASSERT_TRUE (out_becomes (*c, want));
}

TEST (Follow, StartPointBeyondTheEndIsReachedInWhatTheFileGains)
{
  struct Step
  {
    string append;
    // What this growth shows.
    string shown;
  };
  struct Case
  {
    const char *what;
    bool lines;
    std::size_t k;  // +K
    bool as_stream;
    string initial;
    string initial_shown;
    std::vector<Step> steps;
  };
  const std::size_t bs = lorp::block_size;
  const string filler (3 * bs - 1, 's');
  const std::vector<Case> cases = {
    {"lines, all at once", true, 5, false, "a\nb\n", "",
     {{"c\nd\ne\nf\n", "e\nf\n"}}},
    {"lines, bit by bit, from an unterminated one", true, 5, false, "a\nb", "",
     {{"\nc\n", ""}, {"d", ""}, {"\ne", "e"}, {"\nf\n", "\nf\n"}}},
    {"lines, several blocks skipped in one turn", true, 3, false, "", "",
     {{"1\n" + filler + "\nKEEP\n", "KEEP\n"}}},
    {"lines reached in the initial output", true, 3, false, "a\nb\nc\n",
     "c\n", {{"d\n", "d\n"}}},
    {"bytes read as a stream", false, 5, true, "ab", "",
     {{"c", ""}, {"defg", "efg"}, {"h", "h"}}},
    {"bytes of a seekable file", false, 5, false, "ab", "",
     {{"c", ""}, {"defg", "efg"}}},
    {"bytes, several blocks skipped in one turn", false, 3 * bs, true, "", "",
     {{filler + "KEEP\n", "KEEP\n"}}},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir d;
      const string f = d.write ("f", k.initial);
      // Markers on m show that passes have run: m holds just what the
      // start point skips, so that it shows each marker whole.
      const string m = d.write ("m", skipped_units (k.lines, k.k - 1));
      std::vector<string> args = {"-f", "-q", "-s", "0.05",
                                  k.lines ? "-n" : "-c",
                                  "+" + std::to_string (k.k), f, m};
      if (k.as_stream)
        args.insert (args.begin (), "---presume-input-pipe");
      auto c = start_lorp (args);
      string want = k.initial_shown;
      marker (*c, m, want, "m0\n");
      for (const Step &step : k.steps)
        {
          SCOPED_TRACE ("after " + step.append.substr (0, 8));
          append_file (f, step.append);
          want += step.shown;
          // Output may leave in the middle of a pass: what f shows comes
          // before the markers only if it is out before they are written.
          if (!step.shown.empty ())
            {
              ASSERT_TRUE (out_becomes (*c, want));
            }
          marker (*c, m, want, "m1\n");
          marker (*c, m, want, "m2\n");
          if (HasFatalFailure ())
            return;
        }
      EXPECT_EQ (err_now (*c), "");
    }
}

TEST (Follow, WhatWasLeftToSkipGoesWithTheOldContent)
{
  struct Case
  {
    const char *what;
    const char *mode;
    void (*change) (const string &f);
    string (*notice) (const string &f);
    // Appended once the notice is out; what the file then shows.
    string later;
    string shown;
  };
  const Case cases[] = {
    {"truncated", "-f",
     [] (const string &f) { ASSERT_EQ (truncate (f.c_str (), 0), 0); },
     [] (const string &f) { return diag (f + ": file truncated"); }, "x\ny\n",
     "x\ny\n"},
    {"replaced under the name", "-F",
     [] (const string &f) {
       keep_inode (f);
       replace_file (f, "new\n");
     },
     [] (const string &f) { return replaced (f); }, "", "new\n"},
  };
  for (const Case &k : cases)
    for (bool lines : {true, false})
      {
        SCOPED_TRACE (string (k.what) + (lines ? ", lines" : ", bytes"));
        Temp_dir d;
        const string f = d.write ("f", "a\nb\n");
        const string m = d.write ("m", skipped_units (lines, 49));
        auto c = start_lorp ({k.mode, "-q", "---presume-input-pipe",
                              lines ? "-n" : "-c", "+50", "-s", "0.05", f, m});
        string want;
        marker (*c, m, want, "m0\n");
        k.change (f);
        ASSERT_TRUE (err_becomes (*c, k.notice (f)));
        append_file (f, k.later);
        want += k.shown;
        ASSERT_TRUE (out_becomes (*c, want));
      }
}

TEST (Follow, FifoOperand)
{
  Temp_dir d;
  const string fifo = d.file ("fifo");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  auto c = start_lorp ({"-f", "-s", "0.05", fifo});

  // The initial output ends when the first writer goes away.
  int w = open_fifo_writer (fifo);
  ASSERT_GE (w, 0) << strerror (errno);
  ASSERT_EQ (write (w, "a\nb\n", 4), 4);
  close (w);
  ASSERT_TRUE (out_becomes (*c, "a\nb\n"));

  // Later writers are followed.
  for (const string &more : {string ("c\n"), string ("d\n")})
    {
      w = open_fifo_writer (fifo);
      ASSERT_GE (w, 0) << strerror (errno);
      ASSERT_EQ (write (w, more.data (), more.size ()),
                 static_cast<ssize_t> (more.size ()));
      close (w);
    }
  ASSERT_TRUE (out_becomes (*c, "a\nb\nc\nd\n"));
  EXPECT_EQ (err_now (*c), "");
}

TEST (Follow, StartPointOnAFifoIsReachedInLaterWrites)
{
  struct Case
  {
    const char *what;
    std::vector<string> count;
    // Alone, the FIFO is read in blocking mode; beside a file, polled.
    bool beside_a_file;
  };
  const std::vector<Case> cases = {
    {"bytes, alone", {"-c", "+5"}, false},
    {"bytes, beside a file", {"-c", "+5"}, true},
    {"lines, alone", {"-n", "+5"}, false},
    {"lines, beside a file", {"-n", "+5"}, true},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      const bool lines = k.count[0] == "-n";
      Temp_dir d;
      const string fifo = d.file ("fifo");
      ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
      std::vector<string> args = {"-f", "-q", "-s", "0.05"};
      args.insert (args.end (), k.count.begin (), k.count.end ());
      args.push_back (fifo);
      if (k.beside_a_file)
        args.push_back (d.write ("f", lines ? "1\n2\n3\n4\n" : "1234"));
      auto c = start_lorp (args);

      // Each writer's data is one read: the first ends the initial output
      // short of the start point, the second reaches it.
      const string writes[] = {lines ? "a\nb\n" : "abc",
                               lines ? "c\nd\ne\nf\n" : "defgh"};
      for (const string &data : writes)
        {
          const int w = open_fifo_writer (fifo);
          ASSERT_GE (w, 0) << strerror (errno);
          ASSERT_EQ (write (w, data.data (), data.size ()),
                     static_cast<ssize_t> (data.size ()));
          close (w);
        }
      ASSERT_TRUE (out_becomes (*c, lines ? "e\nf\n" : "efgh"));
      EXPECT_EQ (err_now (*c), "");
    }
}

TEST (Follow, FifoBesideAFileIsReadWithoutBlocking)
{
  Temp_dir d;
  const string fifo = d.file ("fifo");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  const string f = d.write ("f", "f1\n");
  auto c = start_lorp ({"-f", "-q", "-s", "0.05", fifo, f});
  int w = open_fifo_writer (fifo);
  ASSERT_GE (w, 0) << strerror (errno);
  ASSERT_EQ (write (w, "p1\n", 3), 3);
  close (w);
  string want = "p1\nf1\n";
  ASSERT_TRUE (out_becomes (*c, want));

  // A writer that stays open without writing must not hold up the other
  // file.
  w = open_fifo_writer (fifo);
  ASSERT_GE (w, 0) << strerror (errno);
  append_file (f, "f2\n");
  want += "f2\n";
  ASSERT_TRUE (out_becomes (*c, want));
  ASSERT_EQ (write (w, "p2\n", 3), 3);
  want += "p2\n";
  ASSERT_TRUE (out_becomes (*c, want));
  append_file (f, "f3\n");
  want += "f3\n";
  ASSERT_TRUE (out_becomes (*c, want));
  close (w);
  EXPECT_EQ (err_now (*c), "");
}

TEST (Follow, BlockingReadsComeAfterTheInitialOutputIsShown)
{
  const int master = posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE (master, 0) << strerror (errno);
  ASSERT_EQ (grantpt (master), 0);
  ASSERT_EQ (unlockpt (master), 0);
  const string slave_name = ptsname (master);
  const int slave = open (slave_name.c_str (), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE (slave, 0) << strerror (errno);
  termios t;
  ASSERT_EQ (tcgetattr (slave, &t), 0);
  t.c_lflag &= ~ECHO;
  ASSERT_EQ (tcsetattr (slave, TCSANOW, &t), 0);

  // One terminal followed by descriptor: lorp waits in read.  What it
  // printed before must not wait with it.
  auto c = start_lorp ({"-f", "-s", "0.05", slave_name});
  const string typed = "hello\n\x04";
  ASSERT_EQ (write (master, typed.data (), typed.size ()),
             static_cast<ssize_t> (typed.size ()));
  EXPECT_TRUE (out_becomes (*c, "hello\n"));

  const string more = "more\n";
  ASSERT_EQ (write (master, more.data (), more.size ()),
             static_cast<ssize_t> (more.size ()));
  EXPECT_TRUE (out_becomes (*c, "hello\nmore\n"));
  c->kill_and_reap ();
  EXPECT_EQ (c->err (), "");
  close (slave);
  close (master);
}

TEST (Follow, StandardInputPipeKeepsTheLoopAliveForAnotherOperand)
{
  Temp_dir d;
  const string missing = d.file ("missing");
  Run_options opts;
  opts.input = "";
  auto c = start_lorp ({"-f", "-s", "0.05", "-", missing}, opts);
  c->write_stdin ("in\n");
  c->close_stdin ();
  const string cannot_open = diag ("cannot open " + q (missing)
                                   + " for reading: " + sys_text (ENOENT));
  ASSERT_TRUE (out_becomes (*c, "==> standard input <==\nin\n"));
  ASSERT_TRUE (err_becomes (*c, cannot_open));

  // The pipe is not read again, but while it is open the loop goes on and
  // keeps trying the missing name.
  replace_file (missing, "m\n");
  ASSERT_TRUE (out_becomes (*c, "==> standard input <==\nin\n\n==> " + missing
                                    + " <==\nm\n"));
  EXPECT_EQ (err_now (*c), cannot_open + appeared (missing));
}

TEST (Follow, RunsThatEndByThemselves)
{
  Temp_dir d;
  const string dir = d.file ("dir");
  ASSERT_EQ (mkdir (dir.c_str (), 0755), 0);
  const string missing = d.file ("missing");
  struct Case
  {
    std::vector<string> args;
    std::optional<string> input;
    string out;
    string err;
    int status;
  };
  const std::vector<Case> cases = {
    // Nothing is followed in a standard-input pipe.
    {{"-f", "-s", "0.05"}, "x\ny\n", "x\ny\n", "", 0},
    {{"-f", "-s", "0.05", "-"}, "x\ny\n", "x\ny\n", "", 0},
    {{"-f", "-n", "0", "-s", "0.05"}, "x\ny\n", "", "", 0},
    // A directory is given up at once: one pass, and nothing is left.
    {{"-f", "-s", "0.05", dir},
     std::nullopt,
     "",
     diag ("error reading " + q (dir) + ": " + sys_text (EISDIR))
         + diag (dir
                 + ": cannot follow end of this type of file;"
                   " giving up on this name")
         + diag ("no files remaining"),
     1},
    // Without --retry a name missing at the start is tried once more.
    {{"-f", "-s", "0.05", missing},
     std::nullopt,
     "",
     diag ("cannot open " + q (missing) + " for reading: "
           + sys_text (ENOENT))
         + diag ("no files remaining"),
     1},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.args.back ());
      Run_options opts;
      opts.input = k.input;
      opts.timeout = std::chrono::seconds (10);
      const Result r = run_lorp (k.args, opts);
      EXPECT_FALSE (r.timed_out);
      EXPECT_EQ (r.out, k.out);
      EXPECT_EQ (r.err, k.err);
      EXPECT_EQ (r.status, k.status);
    }
}

TEST (Follow, StandardInputFromAFileIsFollowed)
{
  Temp_dir d;
  const string f = d.write ("f", "a\n");
  Run_options opts;
  opts.stdin_file = f;
  auto c = start_lorp ({"-f", "-s", "0.05"}, opts);
  ASSERT_TRUE (out_becomes (*c, "a\n"));
  append_file (f, "b\n");
  ASSERT_TRUE (out_becomes (*c, "a\nb\n"));
  EXPECT_EQ (err_now (*c), "");
}

// Output lost while following ends the run, and the exit-time check tells
// of it too: what the files would have gained is lost as well.  Whether
// the flush before the first pause fails (the initial output still in the
// buffer) or the copy of a line that came later.
TEST (Follow, LostOutputEndsTheRun)
{
  struct Case
  {
    string what;
    string initial;
    string appended;
  };
  const std::vector<Case> cases = {
    {"the initial output, flushed before the first pause", "a\n", ""},
    {"a line appended later", "", "late\n"},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir d;
      const string f = d.write ("f", k.initial);
      Run_options opts;
      opts.stdout_file = "/dev/full";
      auto c = start_lorp ({"-f", "-s", "0.05", f}, opts);
      if (!k.appended.empty ())
        {
          // Nothing is lost before the line comes.
          EXPECT_FALSE (c->wait_exit (std::chrono::milliseconds (300)));
          append_file (f, k.appended);
        }
      ASSERT_TRUE (c->wait_exit (std::chrono::seconds (10)));
      EXPECT_EQ (c->status (), 1);
      EXPECT_EQ (c->err (), diag ("write error: " + sys_text (ENOSPC))
                                + diag ("write error"));
    }
}

TEST (Follow, ReaderThatGoesAwayEndsTheRun)
{
  Temp_dir d;
  const string f = d.write ("f", "a\n");
  const string out = d.file ("out");
  ASSERT_EQ (mkfifo (out.c_str (), 0600), 0);
  const int reader = open (out.c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE (reader, 0) << strerror (errno);
  Run_options opts;
  opts.stdout_file = out;
  auto c = start_lorp ({"-f", "-s", "0.05", f}, opts);

  string seen;
  eventually ([&] {
    char buf[64];
    const ssize_t n = read (reader, buf, sizeof buf);
    if (n > 0)
      seen.append (buf, n);
    return seen == "a\n";
  });
  ASSERT_EQ (seen, "a\n");
  close (reader);

  // The next write after the reader left ends lorp by SIGPIPE.
  append_file (f, "b\n");
  ASSERT_TRUE (c->wait_exit ());
  EXPECT_EQ (c->term_signal (), SIGPIPE);
  EXPECT_EQ (c->err (), "");
}

TEST (Follow, PidEndsTheRunAfterTheWriterDiedAndItsDataIsCopied)
{
  Temp_dir d;
  const string f = d.write ("f", "a\n");
  Run_options wo;
  wo.input = "";
  Child writer ({"/bin/sh", "-c", "read x; printf 'last\\n' >> \"$1\"", "sh",
                 f},
                wo);
  auto c = start_lorp (
      {"-f", "-s", "0.05", "--pid=" + std::to_string (writer.pid ()), f});
  ASSERT_TRUE (out_becomes (*c, "a\n"));

  writer.write_stdin ("go\n");
  ASSERT_TRUE (writer.wait_exit ());
  EXPECT_EQ (writer.status (), 0);
  // The writer is reaped: lorp finds it gone, copies what it wrote last
  // and ends.
  ASSERT_TRUE (c->wait_exit ());
  EXPECT_EQ (c->out (), "a\nlast\n");
  EXPECT_EQ (c->err (), "");
  EXPECT_EQ (c->status (), 0);
}

// Several processes given with --pid: the run ends once every one of them
// has died and what they wrote is copied, in whatever order they end;
// --pid=0 among them adds nothing.  Each writer appends a line of its own
// when told and is reaped at once (until then it still exists).  After a
// writer died while others live, two markers in a row show that lorp has
// looked at the dead one and followed on.
TEST (Follow, SeveralPidsEndTheRunOnlyOnceEveryOneDied)
{
  // A --pid argument: a writer's index, or one of these.
  constexpr int zero = -1;
  constexpr int gone = -2;  // a process that ended before the run
  struct Case
  {
    string what;
    std::vector<int> given;
    // The writers, in the order they end.
    std::vector<int> ends;
  };
  const std::vector<Case> cases = {
    {"the first given lives longest", {0, 1}, {1, 0}},
    {"the last given lives longest", {0, 1}, {0, 1}},
    {"--pid=0 among them", {zero, 0, zero, 1}, {1, 0}},
    {"one ended before the run", {gone, 0}, {0}},
    {"three", {0, 1, 2}, {2, 0, 1}},
  };
  pid_t gone_pid = fork ();
  ASSERT_GE (gone_pid, 0);
  if (gone_pid == 0)
    _exit (0);
  ASSERT_EQ (waitpid (gone_pid, nullptr, 0), gone_pid);

  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir d;
      const string f = d.write ("f", "start\n");
      Run_options wo;
      wo.input = "";
      std::vector<std::unique_ptr<Child>> writers;
      for (std::size_t i = 0; i < k.ends.size (); i++)
        writers.push_back (std::make_unique<Child> (
            std::vector<string>{"/bin/sh", "-c",
                                "read x; printf '%s\\n' \"$2\" >> \"$1\"",
                                "sh", f, "w" + std::to_string (i)},
            wo));
      std::vector<string> args = {"-f", "-s", "0.05"};
      for (const int g : k.given)
        args.push_back ("--pid="
                        + std::to_string (g == zero   ? 0
                                          : g == gone ? gone_pid
                                                      : writers[g]->pid ()));
      args.push_back (f);
      auto c = start_lorp (args);
      string out = "start\n";
      ASSERT_TRUE (out_becomes (*c, out));

      for (std::size_t n = 0; n < k.ends.size (); n++)
        {
          Child &w = *writers[k.ends[n]];
          w.write_stdin ("go\n");
          ASSERT_TRUE (w.wait_exit ());
          EXPECT_EQ (w.status (), 0);
          out += "w" + std::to_string (k.ends[n]) + "\n";
          if (n + 1 == k.ends.size ())
            break;
          ASSERT_TRUE (out_becomes (*c, out));
          ASSERT_NO_FATAL_FAILURE (
              marker (*c, f, out, "after " + std::to_string (n) + "\n"));
          ASSERT_NO_FATAL_FAILURE (marker (*c, f, out, "and again\n"));
        }
      ASSERT_TRUE (c->wait_exit ());
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), "");
      EXPECT_EQ (c->status (), 0);
    }
}

TEST (Follow, RetryByDescriptorWaitsForTheNameThenFollowsTheFile)
{
  Temp_dir d;
  const string f = d.file ("f");
  auto c = start_lorp ({"-f", "--retry", "-s", "0.05", f});
  const string cannot_open
      = diag ("warning: --retry only effective for the initial open")
        + diag ("cannot open " + q (f) + " for reading: " + sys_text (ENOENT));
  ASSERT_TRUE (err_becomes (*c, cannot_open));

  replace_file (f, "one\n");
  ASSERT_TRUE (out_becomes (*c, "one\n"));
  // Once open, the file is followed wherever it goes.
  const string moved = d.file ("moved");
  ASSERT_EQ (rename (f.c_str (), moved.c_str ()), 0);
  append_file (moved, "two\n");
  ASSERT_TRUE (out_becomes (*c, "one\ntwo\n"));
  EXPECT_EQ (err_now (*c), cannot_open + appeared (f));
}

}  // namespace

namespace {

// A reader of lorp's output that leaves, after reading one line (as
// "| head -n 1" does) or at once: the run ends then, not at the next
// growth of the file, as a write to the pipe would end it.  The interval
// is long where the pause waits for events, which watch the output too;
// the polling mode looks at it before each sleep.
TEST (Follow, LeavingReaderEndsTheRunAtOnce)
{
  struct Case
  {
    string what;
    bool reads_a_line;
    bool sigpipe_ignored;
  };
  const std::vector<Case> cases = {
    {"head -n 1", true, false},
    {"head -n 1, SIGPIPE ignored", true, true},
    {"reader that reads nothing", false, false},
    {"reader that reads nothing, SIGPIPE ignored", false, true},
  };
  const string interval = polling_mode () ? "0.05" : "30";
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir d;
      const string f = d.write ("quiet", "ready\n");
      int p[2];
      ASSERT_EQ (pipe2 (p, O_CLOEXEC), 0);
      Run_options opts;
      opts.in_child = [&] {
        dup2 (p[1], STDOUT_FILENO);
        if (k.sigpipe_ignored)
          signal (SIGPIPE, SIG_IGN);
      };
      auto c = start_lorp ({"-f", "-s", interval, f}, opts);
      close (p[1]);
      // Once lorp has flushed its output, it is waiting.
      int pending = 0;
      eventually ([&] {
        return ioctl (p[0], FIONREAD, &pending) != 0 || pending > 0;
      });
      ASSERT_GT (pending, 0);
      if (k.reads_a_line)
        {
          string seen;
          char ch;
          while (seen.find ('\n') == string::npos && read (p[0], &ch, 1) == 1)
            seen += ch;
          EXPECT_EQ (seen, "ready\n");
        }
      close (p[0]);
      const auto start = std::chrono::steady_clock::now ();
      ASSERT_TRUE (c->wait_exit (std::chrono::seconds (10)));
      EXPECT_LT (std::chrono::steady_clock::now () - start,
                 std::chrono::seconds (10));
      if (k.sigpipe_ignored)
        {
          EXPECT_EQ (c->status (), 1);
          EXPECT_EQ (c->err (), diag ("write error: " + sys_text (EPIPE))
                                    + diag ("write error"));
        }
      else
        {
          EXPECT_EQ (c->term_signal (), SIGPIPE);
          EXPECT_EQ (c->err (), "");
        }
    }
}

// More files than the soft limit of descriptors allows, below the hard
// limit: lorp raises its soft limit and follows them all.
TEST (Follow, MoreFilesThanTheSoftDescriptorLimit)
{
  constexpr int n_files = 300;
  constexpr rlim_t soft = 256;
  struct rlimit rl;
  ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < n_files + 16)
    GTEST_SKIP () << "the hard limit of descriptors is " << rl.rlim_max;
  // tests/memcheck.sh runs lorp by a bare name, under valgrind, which
  // keeps descriptors beyond the soft limit for itself.
  if (lorp_binary ().find ('/') == string::npos)
    GTEST_SKIP () << "lorp runs under a wrapper that cannot raise its "
                     "descriptor limit";
  Temp_dir d;
  std::vector<string> args = { "-q", "-f", "-s", "0.05" };
  std::vector<string> names;
  string out;
  for (int i = 0; i < n_files; i++)
    {
      const string line = std::to_string (i) + "\n";
      names.push_back (d.write ("f" + std::to_string (i), line));
      args.push_back (names.back ());
      out += line;
    }
  Run_options opts;
  opts.in_child = [&] {
    struct rlimit lower = rl;
    lower.rlim_cur = soft;
    setrlimit (RLIMIT_NOFILE, &lower);
  };
  auto c = start_lorp (args, opts);
  ASSERT_TRUE (out_becomes (*c, out));
  for (const int i : { n_files - 1, 0, int (soft) + 10 })
    marker (*c, names[i], out, "more " + std::to_string (i) + "\n");
  EXPECT_EQ (err_now (*c), "");
}

}  // namespace
