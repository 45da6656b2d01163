/*
 * Reopens streams in forked children after closing low descriptors, and checks that the stream
 * keeps its own descriptor while the others end up closed again. The danger is that open takes the
 * lowest free number, so a reopened stdout could land on a closed 0. A child first makes sure that
 * 0 is open, then closes what its case names and reopens; the parent compares the text it reports.
 * The last test also looks at the child's descriptors through /proc while the reopen is blocked.
 */
#include "lib/freopen_safer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/process.hpp"

namespace {

using lorp::freopen_safer;
using lorp_test::child_report;
using lorp_test::fd_is_open;
using lorp_test::Fork_options;
using lorp_test::Fork_result;
using lorp_test::in_fork;

// Gives "0:open 1:closed " for {0, 1} with 1 closed. Each entry ends in a space and an empty list
// gives an empty string; the expected texts rely on both.
std::string
state_of (const std::vector<int> &fds)
{
  std::string s;
  for (int fd : fds)
    s += std::to_string (fd) + (fd_is_open (fd) ? ":open " : ":closed ");
  return s;
}

// The order matters: in, out and err have the values 0, 1 and 2, the descriptors of their streams,
// and the tests compare them as int with the closed descriptors. The value of other is 3, which no
// case closes.
enum Which
{
  in,
  out,
  err,
  other
};

// The stream under test, in a child whose descriptors 1 and 2 still are
// the captures (and 0 is open) when this runs.
FILE *
stream (Which which)
{
  switch (which)
    {
    case in:
      return stdin;
    case out:
      return stdout;
    case err:
      return stderr;
    case other:
      break;
    }
  // With 0 to 2 all open this lands above 2, so each descriptor the cases close lies below it.
  return fopen ("/dev/null", "r");
}

// Makes descriptor 0 open in the child, whatever the tests were started
// with.
void
prepare_child ()
{
  if (!fd_is_open (STDIN_FILENO))
    (void) !open ("/dev/null", O_RDONLY);
}

TEST (FreopenSafer, ReopensWithoutTakingAClosedLowerDescriptor)
{
  lorp_test::Temp_dir dir;
  const std::string file = dir.write ("f", "content");

  struct Case
  {
    const char *what;
    Which which;
    std::vector<int> closed;
  };
  const std::vector<Case> cases = {
    {"stdin, nothing closed", in, {}},
    {"stdin onto its own closed descriptor", in, {0}},
    {"stdout, 0 closed", out, {0}},
    {"stdout, 0 and 1 closed", out, {0, 1}},
    {"stderr, 0 and 1 closed", err, {0, 1}},
    {"stderr, 1 closed", err, {1}},
    {"other stream, 0 to 2 closed", other, {0, 1, 2}},
    {"other stream, 2 closed", other, {2}},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      const bool reading = c.which == in || c.which == other;
      Fork_result r = in_fork ([&] {
        prepare_child ();
        // This comes before the closes: fopen for the other stream would otherwise take a closed
        // descriptor, and fd must be known to tell whether the stream moved.
        FILE *f = stream (c.which);
        const int fd = fileno (f);
        for (int closed : c.closed)
          close (closed);
        // Append mode keeps the bytes already there, so "content+more" shows that the text was
        // added to the right file.
        f = freopen_safer (file.c_str (), reading ? "r" : "a", f);
        if (!f)
          {
            child_report (std::string ("failed: ") + strerror (errno));
            return;
          }
        std::string got;
        if (reading)
          {
            char buf[16] = {};
            got = fgets (buf, sizeof buf, f) ? buf : "(nothing)";
          }
        else
          {
            fputs ("+more", f);
            fflush (f);
          }
        child_report ((fileno (f) == fd ? "same fd " : "fd moved ") + got + " "
                        + state_of (c.closed));
      });
      // For "stdout, 0 and 1 closed" this becomes "same fd ", a space, then "0:closed 1:open ":
      // only the stream's own descriptor is open again.
      std::string expected = "same fd ";
      if (reading)
        expected += "content";
      expected += " ";
      for (int closed : c.closed)
        expected += std::to_string (closed)
                    + (closed == int (c.which) ? ":open " : ":closed ");
      EXPECT_EQ (r.out, expected);
      EXPECT_EQ (lorp_test::read_file (file),
                 reading ? "content" : "content+more");
      // The cases share the file; without this the next append would give "content+more+more".
      if (!reading)
        lorp_test::write_file (file, "content");
    }
}

TEST (FreopenSafer, FailureClosesTheProtectionAgainAndKeepsErrno)
{
  Fork_result r = in_fork ([] {
    prepare_child ();
    close (STDIN_FILENO);
    errno = 0;
    FILE *f = freopen_safer ("/nonexistent/f", "r", stderr);
    // Taken at once, because building the report may change errno.
    const int e = errno;
    child_report (std::string (f ? "stream " : "null ") + strerror (e) + " "
                    + state_of ({0}));
  });
  EXPECT_EQ (r.out, "null No such file or directory 0:closed ");
}

// When /dev/null cannot be opened to hold a closed descriptor, freopen is
// not called at all: the stream is still the old one.
TEST (FreopenSafer, FailedProtectionLeavesTheStreamAlone)
{
  Fork_result r = in_fork ([] {
    prepare_child ();
    close (STDIN_FILENO);
    // With a limit of 0 a new open fails with EMFILE, while descriptors already open, stdout among
    // them, go on working.
    struct rlimit none = {0, 0};
    if (setrlimit (RLIMIT_NOFILE, &none) != 0)
      {
        child_report ("setrlimit failed");
        return;
      }
    errno = 0;
    FILE *f = freopen_safer ("/dev/null", "w", stdout);
    const int e = errno;
    child_report (std::string (f ? "stream " : "null ") + strerror (e) + " "
                    + state_of ({0}));
    // Had stdout been reopened, /dev/null would swallow this; its arrival in r.out shows the old
    // stream.
    fputs ("still the capture", stdout);
  });
  EXPECT_EQ (r.out, "null Too many open files 0:closed still the capture");
}

// The reopen of a FIFO blocks until a reader comes; meanwhile the parent
// looks at the child's descriptors.  Only the closed ones below the
// stream's own descriptor are to be held by /dev/null.
TEST (FreopenSafer, DevNullHoldsClosedDescriptorsDuringTheReopen)
{
  lorp_test::Temp_dir dir;
  const std::string fifo = dir.file ("fifo");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);

  struct Case
  {
    const char *what;
    Which which;
    std::vector<int> closed;
    std::vector<int> held;
  };
  const std::vector<Case> cases = {
    {"stdout, 0 closed", out, {0}, {0}},
    {"stderr, 0 and 1 closed", err, {0, 1}, {0, 1}},
    {"other stream, 0 to 2 closed", other, {0, 1, 2}, {0, 1, 2}},
    {"other stream, 1 closed", other, {1}, {1}},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      int sync[2];
      ASSERT_EQ (pipe (sync), 0);
      std::string during;
      std::string from_fifo;
      Fork_options opts;
      opts.while_running = [&] (pid_t pid) {
        // Drops the parent's writing end, so that a child that dies early gives end of file here
        // instead of a long wait.
        close (sync[1]);
        struct pollfd p = {sync[0], POLLIN, 0};
        char byte;
        // Waits at most 10 seconds. Returning leaves during empty, which fails the comparison
        // below.
        if (poll (&p, 1, 10000) != 1 || read (sync[0], &byte, 1) != 1)
          return;
        // The child closed the descriptors before it wrote the byte, so
        // whatever appears on them now is the protection.
        for (int fd : c.held)
          {
            const std::string link = "/proc/" + std::to_string (pid)
                                     + "/fd/" + std::to_string (fd);
            char target[PATH_MAX];
            ssize_t n = -1;
            // The byte is sent before the reopen, so /dev/null may not be there at the first look;
            // readlink gives -1 until it is.
            lorp_test::eventually ([&] {
              n = readlink (link.c_str (), target, sizeof target);
              return n >= 0;
            });
            during += std::to_string (fd) + "="
                      + (n < 0 ? "(none)" : std::string (target, n)) + " ";
          }
        // Not blocking, so that a child that never opens the FIFO cannot
        // hang the test; poll reports nothing before a writer has come.
        const int reader = open (fifo.c_str (), O_RDONLY | O_NONBLOCK);
        // Opening the reading end lets the child's blocked open go on, so the links had to be read
        // before it.
        if (reader < 0)
          return;
        struct pollfd q = {reader, POLLIN, 0};
        // Ends when read gives 0, after the child closed its end, or when 10 seconds pass without
        // an event.
        while (poll (&q, 1, 10000) == 1)
          {
            char buf[256];
            const ssize_t n = read (reader, buf, sizeof buf);
            if (n <= 0)
              break;
            from_fifo.append (buf, n);
          }
        close (reader);
      };
      Fork_result r = in_fork (
          [&] {
            prepare_child ();
            FILE *f = stream (c.which);
            const int fd = fileno (f);
            for (int closed : c.closed)
              close (closed);
            (void) !write (sync[1], "", 1);
            f = freopen_safer (fifo.c_str (), "w", f);
            if (!f)
              _exit (2);
            fprintf (f, "%s%s", fileno (f) == fd ? "same fd " : "fd moved ",
                     state_of (c.closed).c_str ());
            // Writes out the buffered text and gives the parent its end of file; _exit would not
            // flush it.
            fclose (f);
            _exit (0);
          },
          opts);
      close (sync[0]);
      std::string held;
      for (int fd : c.held)
        held += std::to_string (fd) + "=/dev/null ";
      EXPECT_EQ (during, held);
      std::string after = "same fd ";
      for (int closed : c.closed)
        after += std::to_string (closed)
                 + (closed == int (c.which) ? ":open " : ":closed ");
      EXPECT_EQ (from_fifo, after);
      EXPECT_EQ (r.status, 0);
    }
}

}  // namespace
