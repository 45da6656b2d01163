/*
 * Checks that close_stream reports lost data through its result and errno, and that it releases
 * the descriptor even when it fails. Each row builds a stream in a certain state and hands it
 * over; the stream must not be used afterwards. Writes to /dev/full fail with ENOSPC once the
 * buffer is flushed, which lets a row choose whether the failure comes before or during the close.
 */
#include "lib/close_stream.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/files.hpp"

namespace {

using lorp::close_stream;

// A stream whose descriptor is closed behind its back.
FILE *
stream_on_closed_descriptor ()
{
  // The order matters: fdopen needs an open descriptor, so the close has to come after it.
  int fd = open ("/dev/null", O_WRONLY);
  FILE *f = fdopen (fd, "w");
  close (fd);
  return f;
}

TEST (CloseStream, TellsWhetherEverythingReachedTheFile)
{
  lorp_test::Temp_dir dir;
  const std::string file = dir.file ("out");

  struct Case
  {
    const char *what;
    std::function<FILE *()> make;
    int result;
    // Checked only for a failure.
    int errnum;
  };
  // A closed descriptor alone is no failure, since nothing was lost; with "data" still buffered,
  // the same stream gives EOF and EBADF.
  const std::vector<Case> cases = {
    {"written and closed",
     [&] {
       FILE *f = fopen (file.c_str (), "w");
       fputs ("data", f);
       return f;
     },
     0, 0},
    {"nothing pending on a closed descriptor", stream_on_closed_descriptor,
     0, 0},
    {"data pending on a closed descriptor",
     [] {
       FILE *f = stream_on_closed_descriptor ();
       fputs ("data", f);
       return f;
     },
     EOF, EBADF},
    {"final flush fails",
     [] {
       FILE *f = fopen ("/dev/full", "w");
       fputs ("data", f);
       return f;
     },
     EOF, ENOSPC},
    // The failure is old news: its errno would describe something else.
    {"earlier write failed, fclose succeeds",
     [] {
       FILE *f = fopen ("/dev/full", "w");
       fputs ("data", f);
       fflush (f);
       return f;
     },
     EOF, 0},
    {"earlier read failed",
     [] {
       FILE *f = fopen ("/", "r");
       getc (f);
       return f;
     },
     EOF, 0},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      FILE *f = c.make ();
      ASSERT_NE (f, nullptr);
      // No row expects EDOM, so an errno that close_stream left alone is noticed.
      errno = EDOM;
      const int result = close_stream (f);
      // Saved at once, before the checks can change errno.
      const int e = errno;
      EXPECT_EQ (result, c.result);
      if (c.result != 0)
        {
          EXPECT_EQ (e, c.errnum) << strerror (e);
        }
    }
  EXPECT_EQ (lorp_test::read_file (file), "data");
}

// The stream is closed on every path: its descriptor is free again.
TEST (CloseStream, AlwaysClosesTheStream)
{
  for (const char *name : {"/dev/null", "/dev/full"})
    {
      SCOPED_TRACE (name);
      FILE *f = fopen (name, "w");
      ASSERT_NE (f, nullptr);
      // Must be taken first, as f is invalid after close_stream.
      const int fd = fileno (f);
      fputs ("data", f);
      (void) close_stream (f);
      EXPECT_EQ (fcntl (fd, F_GETFD), -1);
      EXPECT_EQ (errno, EBADF);
    }
}

}  // namespace
