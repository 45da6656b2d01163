/*
 * Checks error and error_at_line by calling them in a forked child and comparing the child's
 * standard error, standard output and exit status with exact expected values. The fork is needed
 * because a nonzero status ends the process, and it keeps changes to the global counter and the
 * one-per-line flag out of other tests. Where it matters whether a call came back, the child
 * writes "returned" to standard output after it.
 */
#include "lib/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/program_name_guard.hpp"

namespace {

using namespace lorp;
using lorp_test::Fork_options;
using lorp_test::Fork_result;
using lorp_test::in_fork;

class Error : public ::testing::Test
{
  // The expected messages carry this name; the guard is built before each test body, so the child
  // forked there inherits it.
  lorp_test::Program_name_guard name_{"prog"};
};

TEST_F (Error, WritesOneLineAndReturnsForStatusZero)
{
  struct Case
  {
    const char *what;
    std::function<void ()> call;
    std::string err;
  };
  // Error number 0 adds nothing; the nonzero ones here add a colon, a space and the strerror text,
  // as ENOENT adds ": No such file or directory".
  const std::vector<Case> cases = {
    {"plain", [] { error (0, 0, "x"); }, "prog: x\n"},
    {"empty format", [] { error (0, 0, "%s", ""); }, "prog: \n"},
    {"arguments", [] { error (0, 0, "%s: %d%c", "a", 5, '!'); },
     "prog: a: 5!\n"},
    {"error number",
     [] { error (0, ENOENT, "cannot open %s for reading", "'f'"); },
     "prog: cannot open 'f' for reading: No such file or directory\n"},
    {"no trailing punctuation added", [] { error (0, EACCES, "x."); },
     "prog: x.: Permission denied\n"},
    // glibc's strerror never returns null, so the "Unknown system error"
    // fallback cannot be reached here; an unknown number gets its text.
    {"unknown error number", [] { error (0, 123456, "m"); },
     std::string ("prog: m: ") + strerror (123456) + "\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Fork_result r = in_fork ([&] {
        c.call ();
        fputs ("returned", stdout);
      });
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.out, "returned");
      EXPECT_EQ (r.status, 0);
    }
}

TEST_F (Error, NonzeroStatusExitsWithItAfterRunningExitHandlers)
{
  struct Case
  {
    int status;
    int errnum;
    std::string err;
  };
  const std::vector<Case> cases = {
    {1, 0, "prog: fatal 7\n"},
    {2, 0, "prog: fatal 7\n"},
    {77, EIO, "prog: fatal 7: Input/output error\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.status);
      Fork_result r = in_fork ([&] {
        // The handler uses write, not stdio, so its bytes do not depend on when exit flushes the
        // streams. The length 7 leaves out the terminating NUL.
        atexit ([] { (void) !write (STDOUT_FILENO, "handler", 7); });
        error (c.status, c.errnum, "fatal %d", 7);
        fputs ("returned", stdout);
      });
      EXPECT_EQ (r.err, c.err);
      // Exactly "handler" shows that error did not return, and that it left through exit, since
      // _exit would have skipped the handler.
      EXPECT_EQ (r.out, "handler");
      EXPECT_EQ (r.status, c.status);
    }
}

TEST_F (Error, CountsEveryMessage)
{
  Fork_result r = in_fork ([] {
    // Only the difference is tested, as the child inherits whatever count the test process had.
    const unsigned int before = error_message_count;
    error (0, 0, "a");
    error (0, EPERM, "b");
    error_at_line (0, 0, "f", 1, "c");
    printf ("%u", error_message_count - before);
  });
  EXPECT_EQ (r.out, "3");
  EXPECT_EQ (r.err,
             "prog: a\nprog: b: Operation not permitted\nprog:f:1: c\n");
}

// With both descriptors on one file, the order in the file is the order in
// which the bytes left the process.
TEST_F (Error, FlushesStandardOutputFirst)
{
  Fork_options merged;
  merged.merge_stderr = true;

  Fork_result r = in_fork (
      [] {
        // Standard output is a file here and so fully buffered: these four bytes are still in
        // memory when error runs. Without a flush first, the unbuffered message would reach the
        // file ahead of them.
        fputs ("data", stdout);
        error (0, 0, "msg");
        fputs ("more", stdout);
      },
      merged);
  EXPECT_EQ (r.out, "dataprog: msg\nmore");

  r = in_fork (
      [] {
        fputs ("data", stdout);
        // The exit would flush "data" too, but only after the message, so the order still shows
        // that error flushed by itself.
        error (1, 0, "fatal");
      },
      merged);
  EXPECT_EQ (r.out, "dataprog: fatal\n");
  EXPECT_EQ (r.status, 1);
}

// A flush onto a closed descriptor would fail and set the stream's error
// flag; error must not try.
TEST_F (Error, LeavesStandardOutputAloneWhenDescriptorOneIsClosed)
{
  Fork_options closed;
  closed.close_stdout = true;
  Fork_result r = in_fork (
      [] {
        fputs ("data", stdout);
        error (0, 0, "msg");
        // A count of 4 pending bytes means "data" was left in the buffer. The report goes to
        // standard error because descriptor 1 is closed.
        fprintf (stderr, "pending=%zu ferror=%d\n", __fpending (stdout),
                 ferror (stdout));
        fflush (stderr);
        // A normal exit would try to flush the pending bytes onto the closed descriptor; _exit
        // skips that.
        _exit (0);
      },
      closed);
  EXPECT_EQ (r.err, "prog: msg\npending=4 ferror=0\n");
  EXPECT_EQ (r.status, 0);
}

TEST_F (Error, AtLinePutsFileAndLineAfterTheProgramName)
{
  struct Case
  {
    const char *file;
    unsigned int line;
    int errnum;
    std::string err;
  };
  const std::vector<Case> cases = {
    {"f.c", 12, 0, "prog:f.c:12: msg\n"},
    {"dir/f.c", 0, EACCES, "prog:dir/f.c:0: msg: Permission denied\n"},
    {nullptr, 5, 0, "prog: msg\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.err);
      Fork_result r = in_fork (
          [&] { error_at_line (0, c.errnum, c.file, c.line, "msg"); });
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.status, 0);
    }

  Fork_result r = in_fork ([] {
    error_at_line (3, 0, "f.c", 1, "fatal");
    fputs ("returned", stdout);
  });
  EXPECT_EQ (r.err, "prog:f.c:1: fatal\n");
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.status, 3);
}

TEST_F (Error, OnePerLineDropsOnlyARepeatOfTheLastFileAndLine)
{
  for (int one_per_line : {0, 1})
    {
      SCOPED_TRACE (one_per_line);
      Fork_result r = in_fork ([&] {
        error_one_per_line = one_per_line;
        const unsigned int before = error_message_count;
        // Same text in another buffer: names are compared by content.
        char copy[] = "a.c";
        error_at_line (0, 0, "a.c", 1, "one");
        error_at_line (0, 0, "a.c", 1, "repeat");
        error_at_line (0, 0, copy, 1, "copy");
        error_at_line (0, 0, "a.c", 2, "two");
        error_at_line (0, 0, "b.c", 2, "three");
        error_at_line (0, 0, "b.c", 2, "repeat");
        // Printed in both modes: a.c:2 appeared before, but b.c:2 came in between and only the
        // last pair is remembered.
        error_at_line (0, 0, "a.c", 2, "four");
        printf ("%u", error_message_count - before);
      });
      if (one_per_line)
        {
          EXPECT_EQ (r.err, "prog:a.c:1: one\nprog:a.c:2: two\n"
                            "prog:b.c:2: three\nprog:a.c:2: four\n");
          // The three dropped calls, two for a.c:1 and one for b.c:2, are not counted, so seven
          // calls give 4.
          EXPECT_EQ (r.out, "4");
        }
      else
        {
          EXPECT_EQ (r.err, "prog:a.c:1: one\nprog:a.c:1: repeat\n"
                            "prog:a.c:1: copy\nprog:a.c:2: two\n"
                            "prog:b.c:2: three\nprog:b.c:2: repeat\n"
                            "prog:a.c:2: four\n");
          EXPECT_EQ (r.out, "7");
        }
    }
}

}  // namespace
