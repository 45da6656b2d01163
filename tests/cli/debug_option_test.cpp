// --debug: one line per followed operand on standard error that says how
// it is followed, in each of the ways a run can follow, and nothing of it
// without the option.  (The lines told when the kernel's reports fail are
// the fault tests' part.)
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

string
following (const string &name)
{
  return diag (q (name) + ": following with the kernel's change reports");
}

string
polled (const string &name, const string &interval, const string &why)
{
  return diag (q (name) + ": polling every " + interval + " s: " + why);
}

string
cannot_open (const string &name)
{
  return diag ("cannot open " + q (name) + " for reading: " + sys (ENOENT));
}

// What a run that may wait for the kernel's reports tells of name.
string
events_or_not (const string &name, const string &interval)
{
  return built_with_events ()
             ? following (name)
             : polled (name, interval, "this build has no change reports");
}

// The initial output, one line appended to a and shown: the run goes on
// following, and what it told at the start is all it tells.  Without
// --debug the same run tells nothing.
TEST (DebugOption, EachOperandIsToldOnceHowItIsFollowed)
{
  // Where the reports arrive garbled the event mode is given up at the
  // first of them, and told so.
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const string a = d.file ("a");
  const string b = d.file ("b");
  const string missing = d.file ("missing");
  struct Case
  {
    const char *what;
    std::vector<string> options;
    std::vector<string> operands;
    // Standard error without --debug, and what --debug adds to it.
    string err;
    string told;
  };
  const std::vector<Case> cases = {
    {"the kernel's reports", {"-f", "-s", "0.05"}, {a, b}, "",
     events_or_not (a, "0.05") + events_or_not (b, "0.05")},
    {"polling asked for", {"-f", "-s", "0.05", "---disable-inotify"}, {a, b},
     "",
     polled (a, "0.05", "polling was asked for")
         + polled (b, "0.05", "polling was asked for")},
    {"no pause", {"-f", "-s", "0"}, {a}, "",
     polled (a, "0", "the interval is zero")},
    // A name waited for is watched through its directory.
    {"a missing name", {"-F", "-s", "0.05"}, {a, missing},
     cannot_open (missing),
     events_or_not (a, "0.05") + events_or_not (missing, "0.05")},
    {"a missing name polled", {"-F", "-s", "0.25", "---disable-inotify"},
     {a, missing}, cannot_open (missing),
     polled (a, "0.25", "polling was asked for")
         + polled (missing, "0.25", "polling was asked for")},
  };
  for (const Case &k : cases)
    for (const bool debug : {false, true})
      {
        SCOPED_TRACE (string (k.what) + (debug ? " with --debug" : ""));
        write_file (a, "a1\n");
        write_file (b, "b1\n");
        std::vector<string> args = k.options;
        args.push_back ("-q");
        if (debug)
          args.push_back ("--debug");
        args.insert (args.end (), k.operands.begin (), k.operands.end ());
        const std::unique_ptr<Child> c = start_lorp (args);
        string out = "a1\n";
        if (k.operands.back () == b)
          out += "b1\n";
        ASSERT_TRUE (out_becomes (*c, out));
        const string err = k.err + (debug ? k.told : "");
        ASSERT_TRUE (err_becomes (*c, err));
        ASSERT_NO_FATAL_FAILURE (marker (*c, a, out, "a2\n"));
        ASSERT_NO_FATAL_FAILURE (marker (*c, a, out, "a3\n"));
        c->kill_and_reap ();
        EXPECT_EQ (c->out (), out);
        EXPECT_EQ (c->err (), err);
      }
}

// A lone FIFO followed by descriptor waits in its reads.
TEST (DebugOption, ALoneFifoIsReadWithBlockingReads)
{
  for (const bool debug : {false, true})
    {
      SCOPED_TRACE (debug ? "with --debug" : "without");
      Temp_dir d;
      const string fifo = d.file ("fifo");
      ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0) << strerror (errno);
      std::vector<string> args = {"-f", "-s", "0.05"};
      if (debug)
        args.push_back ("--debug");
      args.push_back (fifo);
      const std::unique_ptr<Child> c = start_lorp (args);
      // The initial output ends when the first writer goes away; a later
      // writer's data is followed.
      for (const string &data : {string ("a\n"), string ("b\n")})
        {
          const int w = open_fifo_writer (fifo);
          ASSERT_GE (w, 0) << strerror (errno);
          ASSERT_EQ (write (w, data.data (), data.size ()),
                     static_cast<ssize_t> (data.size ()));
          close (w);
        }
      ASSERT_TRUE (out_becomes (*c, "a\nb\n"));
      const string told
          = debug ? diag (q (fifo) + ": reading with blocking reads") : "";
      ASSERT_TRUE (err_becomes (*c, told));
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), "a\nb\n");
      EXPECT_EQ (c->err (), told);
    }
}

}  // namespace
