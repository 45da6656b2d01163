// The per-operand driver and the output primitives: counted copies, seeks
// that end the run, headers, and the records lorp_file leaves for following.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/output/output.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/model.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

// Gives the tests below a temporary directory and a settings guard. The program name has to be set
// before a test runs, since the expected error texts begin with "lorp: ".
class Output : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    set_program_name ("lorp");
  }

  // Puts content into the temporary directory under name and returns a descriptor for reading it,
  // at offset 0. The caller closes it.
  int
  open_file (const std::string &content, const char *name = "f")
  {
    int fd = open (dir.write (name, content).c_str (), O_RDONLY);
    // An EXPECT, because an ASSERT macro returns without a value and cannot be used in a function
    // that returns int.
    EXPECT_GE (fd, 0);
    return fd;
  }

  Settings_guard settings;
  Temp_dir dir;
};

// A seek by 0 from the current position moves nothing and returns where the descriptor stands.
off_t
offset_of (int fd)
{
  return lseek (fd, 0, SEEK_CUR);
}

TEST_F (Output, DumpRemainderCopiesNoMoreThanItsCount)
{
  // Three whole blocks and 5 bytes more, so a copy to the end has to handle full blocks and a
  // short last piece.
  const std::size_t big = 3 * block_size + 5;
  struct Case
  {
    const char *what;
    std::size_t size;
    std::uintmax_t count;
    std::size_t expected;
  };
  // DUMP_ONE_BLOCK and DUMP_TO_END are passed in the same parameter as plain counts. In each case
  // the result is the smaller of what was asked for and what the file holds: big + 100 gives big,
  // and one block of a 5-byte file gives 5.
  const std::vector<Case> cases = {
    {"a count of 0 reads nothing", big, 0, 0},
    {"one block of a long file", big, DUMP_ONE_BLOCK, block_size},
    {"one block of a short file", 5, DUMP_ONE_BLOCK, 5},
    {"a small count", big, 10, 10},
    {"a count just over a block", big, block_size + 1, block_size + 1},
    {"a count of two blocks", big, 2 * block_size, 2 * block_size},
    {"a count beyond the end", big, big + 100, big},
    {"to the end", big, DUMP_TO_END, big},
    {"an empty file to the end", 0, DUMP_TO_END, 0},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      const std::string data = sample_text (c.size);
      int fd = open_file (data);
      std::uintmax_t written = 0;
      Captured cap
        = capture_output ([&] { written = dump_remainder ("f", fd, c.count); });
      EXPECT_EQ (written, c.expected);
      EXPECT_EQ (cap.out, data.substr (0, c.expected));
      EXPECT_EQ (cap.err, "");
      // A counted copy leaves the descriptor right after its last byte.
      EXPECT_EQ (offset_of (fd), off_t (c.expected));
      close (fd);
    }
}

TEST_F (Output, DumpRemainderOneBlockIsOneRead)
{
  // The writer stays open: a second read would block, and the alarm would
  // end the child.
  int p[2];
  ASSERT_EQ (pipe (p), 0);
  // Written before the fork, so the 4 bytes are already waiting when the child makes its first
  // read.
  ASSERT_EQ (write (p[1], "abc\n", 4), 4);
  Fork_result f = in_fork ([&] {
    alarm (5);
    std::uintmax_t n = dump_remainder ("p", p[0], DUMP_ONE_BLOCK);
    // Uses exit and not _exit, so that text still in the stdio buffer is flushed and reaches
    // f.out. Status 3 marks a wrong count.
    exit (n == 4 ? 0 : 3);
  });
  close (p[0]);
  close (p[1]);
  // A child ended by the alarm would show SIGALRM here.
  EXPECT_EQ (f.signal, 0);
  EXPECT_EQ (f.status, 0);
  EXPECT_EQ (f.out, "abc\n");
  EXPECT_EQ (f.err, "");
}

TEST_F (Output, DumpRemainderEndsQuietlyWhenNothingIsReady)
{
  int p[2];
  ASSERT_EQ (pipe (p), 0);
  // Only the read end becomes nonblocking. Once the pipe is drained, its writer still being open,
  // a read fails with EAGAIN instead of waiting, and the copy must take that as the end of the
  // data and not as an error.
  ASSERT_EQ (fcntl (p[0], F_SETFL, O_NONBLOCK), 0);
  const std::string data (block_size + 50, 'x');
  // Nobody reads yet, so the whole text has to fit into the pipe; a longer one would block the
  // test here.
  ASSERT_EQ (write (p[1], data.data (), data.size ()),
             ssize_t (data.size ()));
  std::uintmax_t n = 0;
  Captured cap
    = capture_output ([&] { n = dump_remainder ("p", p[0], DUMP_TO_END); });
  EXPECT_EQ (n, data.size ());
  EXPECT_EQ (cap.out, data);
  EXPECT_EQ (cap.err, "");
  close (p[0]);
  close (p[1]);
}

// The follow copy of a nonblocking descriptor reads follow_block_size
// bytes at a time and writes each block itself, after what stdio holds;
// stopping at a short read loses nothing of a regular file; a blocking
// descriptor still gets one read of block_size bytes.
TEST_F (Output, DumpFollowCopyExactBytes)
{
  struct Case
  {
    const char *what;
    std::size_t size;
    Read_until until;
    const char *held;
    // Cases that list four values copy to the end and expect the whole file. The default of
    // expected reads size, so size has to be declared before it.
    std::uintmax_t count = DUMP_TO_END;
    std::size_t expected = size;
  };
  // Sizes are given relative to the block size of the follow copy, so that they fall on, just past
  // or between its block boundaries.
  const std::size_t b = follow_block_size;
  const std::vector<Case> cases = {
    {"an empty file", 0, Read_until::end, ""},
    {"a line", 100, Read_until::end, ""},
    {"a line, to a short read", 100, Read_until::short_read, ""},
    {"one whole block", b, Read_until::end, ""},
    {"one whole block, to a short read", b, Read_until::short_read, ""},
    {"over three blocks", 3 * b + 5, Read_until::end, ""},
    {"over three blocks, to a short read", 3 * b + 5,
     Read_until::short_read, ""},
    {"after a header that stdio holds", 2 * b + 1, Read_until::short_read,
     "==> f <==\n"},
    {"an empty file after a header", 0, Read_until::short_read,
     "==> f <==\n"},
    {"a count across blocks", 2 * b, Read_until::short_read, "", b + 3,
     b + 3},
    {"one block of a blocking descriptor", 3 * b, Read_until::end, "",
     DUMP_ONE_BLOCK, block_size},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      const std::string data = sample_text (c.size);
      int fd = open_file (data);
      std::uintmax_t written = 0;
      Captured cap = capture_output ([&] {
        // Left in the stdio buffer on purpose: the copy writes past stdio, so it has to flush this
        // text first or the header would come out after the data.
        fputs (c.held, stdout);
        written = dump_follow_copy ("f", fd, c.count, c.until);
        fflush (stdout);
      });
      EXPECT_EQ (written, c.expected);
      EXPECT_EQ (cap.out, c.held + data.substr (0, c.expected));
      EXPECT_EQ (cap.err, "");
      // The offset must match the bytes written, or following from this descriptor would later
      // repeat or skip data.
      EXPECT_EQ (offset_of (fd), off_t (c.expected));
      close (fd);
    }
}

// Each block leaves in one write of its own, and what stdio held comes
// first, in a write before them: a socket of packets keeps the writes
// apart.  The copy stays below the size from which it hands over to the
// zero-copy calls.
TEST_F (Output, DumpFollowCopyWritesEachBlockOnce)
{
  const std::size_t b = follow_block_size;
  struct Case
  {
    const char *what;
    std::size_t size;
    const char *held;
    std::vector<std::size_t> writes;
  };
  // The header "==> f <==" and its newline are 10 bytes, so b + 7 bytes of data after it must
  // arrive as packets of 10, b and 7.
  const std::vector<Case> cases = {
    {"a line", 80, "", {80}},
    {"a block and a half", b + b / 2, "", {b, b / 2}},
    {"a header, then the data", b + 7, "==> f <==\n", {10, b, 7}},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      const std::string data = sample_text (c.size);
      int fd = open_file (data);
      int sv[2];
      // A SOCK_SEQPACKET socket keeps record boundaries: one write by the child is one packet for
      // recv, where a pipe would run them together.
      ASSERT_EQ (socketpair (AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
      // The parent reads only after the child has ended, so the socket has to hold the whole
      // output; with too little room the child would block in write.
      const int room = int (4 * b);
      setsockopt (sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
      setsockopt (sv[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
      Fork_options opts;
      opts.stdout_fd = sv[0];
      Fork_result f = in_fork (
          [&] {
            fputs (c.held, stdout);
            std::uintmax_t n = dump_follow_copy ("f", fd, DUMP_TO_END);
            fflush (stdout);
            // The output was flushed just before, so _exit loses nothing, and the status tells
            // whether the returned count was right.
            _exit (n == data.size () ? 0 : 3);
          },
          opts);
      close (sv[0]);
      EXPECT_EQ (f.status, 0);
      EXPECT_EQ (f.err, "");
      std::vector<std::size_t> writes;
      std::string got;
      // Twice the block size, because recv cuts off what does not fit. Two pieces wrongly joined,
      // such as b + b / 2, would then show their true length.
      std::string packet (2 * b, '\0');
      ssize_t n;
      // The child has ended and sv[0] is closed, so the loop ends once the queued packets are
      // read; MSG_DONTWAIT keeps it from waiting in any case.
      while ((n = recv (sv[1], packet.data (), packet.size (), MSG_DONTWAIT))
             > 0)
        {
          writes.push_back (std::size_t (n));
          got.append (packet.data (), std::size_t (n));
        }
      close (sv[1]);
      close (fd);
      EXPECT_EQ (writes, c.writes);
      EXPECT_EQ (got, c.held + data);
    }
}

// A short read ends the copy without another read: on a pipe whose writer
// stays open, that read would block, and the alarm would end the child.
TEST_F (Output, DumpFollowCopyStopsAtAShortReadWhenAsked)
{
  int p[2];
  ASSERT_EQ (pipe (p), 0);
  // Fits into the pipe without a reader, so the data is complete before the child starts and a
  // short read means that the pipe is empty.
  const std::string data = sample_text (block_size + 10);
  ASSERT_EQ (write (p[1], data.data (), data.size ()),
             ssize_t (data.size ()));
  Fork_result f = in_fork ([&] {
    alarm (5);
    std::uintmax_t n
        = dump_follow_copy ("p", p[0], DUMP_TO_END, Read_until::short_read);
    // Comparing the count also catches a copy that stops too early, which the alarm alone would
    // not show.
    exit (n == data.size () ? 0 : 3);
  });
  close (p[0]);
  close (p[1]);
  EXPECT_EQ (f.signal, 0);
  EXPECT_EQ (f.status, 0);
  EXPECT_EQ (f.out, data);
  EXPECT_EQ (f.err, "");
}

// The copy of whole lines: everything up to the last delimiter goes out,
// and the descriptor stands just after it, before the unfinished line; a
// line longer than a block goes out a block at a time, and only what the
// last block holds of it waits.  A header goes out only before data.
TEST_F (Output, DumpFollowLinesStopsAfterTheLastDelimiter)
{
  const std::size_t b = follow_block_size;
  struct Case
  {
    const char *what;
    std::string data;
    char delimiter;
    bool header;
    // What is written (after the header) and stays in the file.
    std::size_t written;
    off_t held;
  };
  const std::vector<Case> cases = {
    {"an empty file", "", '\n', false, 0, 0},
    {"whole lines", "a\nb\n", '\n', false, 4, 0},
    {"a line and the start of one", "a\nbc", '\n', false, 2, 2},
    {"no delimiter yet", "abc", '\n', false, 0, 3},
    {"no delimiter yet, after a header", "abc", '\n', true, 0, 3},
    {"a line after a header", "a\nbc", '\n', true, 2, 2},
    {"NUL delimiters", std::string ("a\0b\nc", 5), '\0', false, 2, 3},
    {"newlines under NUL delimiters", "a\nb\n", '\0', false, 0, 4},
    {"the unfinished line starts in a full block",
     std::string (b - 10, 'x') + "\n" + std::string (20, 'y'), '\n', false,
     b - 9, 20},
    {"a full block ends with a delimiter",
     std::string (b - 1, 'x') + "\nzz", '\n', false, b, 2},
    {"the file ends at a block's end, in a line",
     "a\n" + std::string (b - 2, 'y'), '\n', false, 2, off_t (b - 2)},
    {"a line longer than a block", std::string (b + 5, 'x'), '\n', false, b,
     5},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      int fd = open_file (c.data);
      std::uintmax_t written = 0;
      off_t held = -1;
      Captured cap = capture_output ([&] {
        written = dump_follow_lines ("f", fd, c.delimiter,
                                     c.header ? "f" : nullptr, &held);
        fflush (stdout);
      });
      EXPECT_EQ (written, c.written);
      EXPECT_EQ (held, c.held);
      const std::string data = c.data.substr (0, c.written);
      // The header's leading blank line depends on the headers before it.
      const std::string header = "==> f <==\n";
      if (c.header && c.written != 0)
        EXPECT_TRUE (cap.out == header + data
                     || cap.out == "\n" + header + data)
            << cap.out;
      else
        EXPECT_EQ (cap.out, data);
      EXPECT_EQ (cap.err, "");
      EXPECT_EQ (offset_of (fd), off_t (c.written));
      close (fd);
    }
}

// A direct write of the follow copy that fails ends the run as a failed
// stdio write does: by SIGPIPE where it is not ignored, otherwise with
// "write error" and the system's text, status 1.
TEST_F (Output, DumpFollowCopyFailedWriteEndsTheRun)
{
  struct Case
  {
    const char *what;
    bool full_device;
    bool ignore_sigpipe;
    int signal;
    int status;
    std::string err;
  };
  // The full device fails with ENOSPC, which has nothing to do with SIGPIPE, so both of its rows
  // expect the same text. The pipe without a reader gives the signal or EPIPE depending on the
  // disposition. A status of -1 goes with death by signal.
  const std::vector<Case> cases = {
    {"a full device", true, false, 0, 1,
     "lorp: write error: No space left on device\n"},
    {"a full device, SIGPIPE ignored", true, true, 0, 1,
     "lorp: write error: No space left on device\n"},
    {"a pipe without a reader", false, false, SIGPIPE, -1, ""},
    {"a pipe without a reader, SIGPIPE ignored", false, true, 0, 1,
     "lorp: write error: Broken pipe\n"},
  };
  // Longer than one block of the follow copy, so data would still be left after the first write.
  const std::string data = sample_text (follow_block_size + 10);
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      int fd = open_file (data);
      int out = -1;
      int p[2] = { -1, -1 };
      if (c.full_device)
        out = open ("/dev/full", O_WRONLY);
      else
        {
          ASSERT_EQ (pipe (p), 0);
          // With the only read end closed before the fork, the child's first write already meets a
          // broken pipe.
          close (p[0]);
          out = p[1];
        }
      ASSERT_GE (out, 0);
      Fork_options opts;
      opts.stdout_fd = out;
      Fork_result f = in_fork (
          [&] {
            // Set explicitly in both directions, because an ignored SIGPIPE is inherited from
            // whatever started the tests. The change stays in the child.
            signal (SIGPIPE, c.ignore_sigpipe ? SIG_IGN : SIG_DFL);
            (void) dump_follow_copy ("f", fd, DUMP_TO_END);
            // Reached only if the copy returns after the failed write; status 4 then differs from
            // what the cases expect.
            _exit (4);
          },
          opts);
      close (out);
      close (fd);
      EXPECT_EQ (f.signal, c.signal);
      EXPECT_EQ (f.status, c.status);
      EXPECT_EQ (f.err, c.err);
    }
}

TEST_F (Output, DumpRemainderReadErrorEndsTheRun)
{
  mkdir (dir.file ("d").c_str (), 0755);
  // A directory can be opened for reading, but read on it fails with EISDIR, which gives a read
  // error without special devices.
  int fd = open (dir.file ("d").c_str (), O_RDONLY);
  ASSERT_GE (fd, 0);
  // Runs in a child because the error ends the process with status 1.
  Fork_result f = in_fork ([&] { (void) dump_remainder ("d", fd, DUMP_TO_END); });
  close (fd);
  EXPECT_EQ (f.status, 1);
  EXPECT_EQ (f.out, "");
  EXPECT_EQ (f.err, "lorp: error reading 'd': Is a directory\n");
}

TEST_F (Output, XlseekReturnsTheNewOffset)
{
  int fd = open_file ("0123456789");
  // The file has 10 bytes: 3 before the end is 7, and 2 further on is 9.
  EXPECT_EQ (xlseek (fd, -3, SEEK_END, "f"), 7);
  EXPECT_EQ (xlseek (fd, 2, SEEK_CUR, "f"), 9);
  // Beyond the end is allowed: there is simply nothing left to read.
  EXPECT_EQ (xlseek (fd, 100, SEEK_SET, "f"), 100);
  close (fd);
}

TEST_F (Output, XlseekFailureNamesTheKindOfSeek)
{
  int p[2];
  ASSERT_EQ (pipe (p), 0);
  int file = open_file ("0123456789");
  struct Case
  {
    int fd;
    off_t offset;
    int whence;
    const char *expected;
  };
  // The pipe fails with ESPIPE for any offset, which brings out the wording for each whence. The
  // 10-byte file can seek, but -100 from its end would be position -90, which is EINVAL. The name
  // "a b" appears without quotes in these messages.
  const std::vector<Case> cases = {
    {p[0], 5, SEEK_SET, "lorp: a b: cannot seek to offset 5: Illegal seek\n"},
    {p[0], -3, SEEK_CUR,
     "lorp: a b: cannot seek to relative offset -3: Illegal seek\n"},
    {p[0], -100, SEEK_END,
     "lorp: a b: cannot seek to end-relative offset -100: Illegal seek\n"},
    // The offset shown is the one asked for, not a result.
    {file, -100, SEEK_END,
     "lorp: a b: cannot seek to end-relative offset -100: Invalid "
     "argument\n"},
    {file, -1, SEEK_SET,
     "lorp: a b: cannot seek to offset -1: Invalid argument\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.expected);
      Fork_result f = in_fork ([&] { (void) xlseek (c.fd, c.offset, c.whence, "a b"); });
      EXPECT_EQ (f.status, 1);
      EXPECT_EQ (f.out, "");
      EXPECT_EQ (f.err, c.expected);
    }
  close (p[0]);
  close (p[1]);
  close (file);
}

TEST_F (Output, XwriteStdoutReportsAnyShortWrite)
{
  // The size leaves more data than fits beside a header in the stream's buffer, so that fwrite has
  // to reach the device.
  const std::string data (2 * block_size, 'x');
  struct Case
  {
    const char *what;
    const char *before;
  };
  // On a full device, a fresh stream's first fwrite stores nothing and
  // returns 0; once a header sits in the stream's buffer, fwrite fills the
  // rest of that buffer and returns a partial count.  Either ends the run
  // at once, with the system's text.
  const std::vector<Case> cases = {
    {"nothing stored", ""},
    {"part stored", "==> f <==\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Fork_result f = in_fork ([&] {
        fflush (stdout);
        // Redirects only the child's stdout; stderr stays as in_fork set it up, so the message can
        // still be read. The statuses 2, 3 and 4 tell which step went wrong: the redirection, the
        // empty write, or a failed write that returned.
        if (!freopen ("/dev/full", "w", stdout))
          _exit (2);
        // A count of 0 writes nothing, so it cannot fail.
        xwrite_stdout (data.data (), 0);
        if (ferror (stdout))
          _exit (3);
        // For the second case this puts the header into the buffer without reaching the device, so
        // the failure shows up in xwrite_stdout and not here.
        fputs (c.before, stdout);
        xwrite_stdout (data.data (), data.size ());
        _exit (4);
      });
      EXPECT_EQ (f.status, 1);
      EXPECT_EQ (f.err, "lorp: write error: No space left on device\n");
    }
}

TEST_F (Output, PrettyName)
{
  struct Case
  {
    const char *name;
    const char *expected;
  };
  // Only the exact name "-" stands for standard input. "./-" is the way to name a file called "-",
  // so it stays as it is, as does an empty name.
  const std::vector<Case> cases = {
    {"-", "standard input"},
    {"./-", "./-"},
    {"a b", "a b"},
    {"", ""},
  };
  for (const Case &c : cases)
    {
      File_spec f;
      f.name = c.name;
      EXPECT_STREQ (pretty_name (&f), c.expected) << c.name;
    }
}

// The first header of a process has no newline in front; first_file lives
// for the process, so these cases run in a child of a test process that
// never prints a header itself.
TEST_F (Output, HeadersAfterTheFirstBeginWithANewline)
{
  Fork_result f = in_fork ([] {
    write_header ("x");
    write_header ("standard input");
  });
  EXPECT_EQ (f.status, 0);
  EXPECT_EQ (f.out, "==> x <==\n\n==> standard input <==\n");
  EXPECT_EQ (f.err, "");
}

TEST_F (Output, LorpFileClosesWhatItOpened)
{
  const std::string data = sample_text (3 * block_size);
  dir.write ("f", data);
  File_spec f;
  const std::string name = dir.file ("f");
  f.name = name.c_str ();
  // Taken before the call and compared after it: if lorp_file left its descriptor open, the lowest
  // free number would have risen.
  const int free_fd = lowest_free_fd ();
  bool ok = false;
  Captured cap = capture_output ([&] { ok = lorp_file (&f, 10); });
  EXPECT_TRUE (ok);
  // The expected text comes from the test model, which keeps it independent of the output code.
  EXPECT_EQ (cap.out, last_lines (data, 10));
  EXPECT_EQ (cap.err, "");
  EXPECT_EQ (lowest_free_fd (), free_fd);
  EXPECT_FALSE (have_read_stdin);
  EXPECT_FALSE (f.header_printed);
}

TEST_F (Output, LorpFilePrintsTheHeaderBeforeTheData)
{
  dir.write ("f", "a\nb\n");
  File_spec f;
  const std::string name = dir.file ("f");
  f.name = name.c_str ();
  print_headers = true;
  // A child keeps the header state of the test process untouched. Changes to f are lost with it,
  // so header_printed is checked inside and passed on through the exit status.
  Fork_result r = in_fork ([&] {
    const bool ok = lorp_file (&f, 1);
    fflush (stdout);
    _exit (ok && f.header_printed ? 0 : 3);
  });
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "==> " + name + " <==\nb\n");
  EXPECT_EQ (r.err, "");
}

// Standard input is never closed, whatever it is and whether it is
// followed; followed, it is recorded with its blocking undetermined, or
// given up when it cannot be followed.
TEST_F (Output, LorpFileOnEachKindOfStandardInput)
{
  enum class Kind
  {
    file,
    socket,
    directory
  };
  // The fields from fd on are the values expected in the File_spec afterwards; those before them
  // set up the call and its visible output.
  struct Case
  {
    const char *what;
    Kind kind;
    bool follow;
    std::uintmax_t n_units;
    bool ok;
    std::string out;
    std::string err;
    int fd;
    int blocking;
    off_t size;
    bool ignore;
    mode_t type;
  };
  // A record that is not followed keeps the defaults of a fresh one.
  const std::vector<Case> cases = {
    {"a file, not followed", Kind::file, false, 2, true, "two\nthree\n", "",
     -1, -1, 0, false, S_IFREG},
    {"a file, followed", Kind::file, true, 10, true, "one\ntwo\nthree\n", "",
     STDIN_FILENO, -1, 14, false, S_IFREG},
    {"a socket, followed", Kind::socket, true, 1, true, "s2\n", "",
     STDIN_FILENO, -1, 6, false, S_IFSOCK},
    {"a directory, followed", Kind::directory, true, 10, false, "",
     "lorp: error reading 'standard input': Is a directory\n"
     "lorp: standard input: cannot follow end of this type of file; "
     "giving up on this name\n",
     -1, -1, 0, true, S_IFREG},
  };
  mkdir (dir.file ("d").c_str (), 0755);
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      forever = c.follow;
      // Cleared for every case, since the call sets it and a value left from the case before would
      // make the check below pass by itself.
      have_read_stdin = false;
      int fd = -1;
      int peer = -1;
      switch (c.kind)
        {
        case Kind::file:
          fd = open_file ("one\ntwo\nthree\n");
          break;
        case Kind::socket:
          {
            int sv[2];
            ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, sv), 0);
            fd = sv[0];
            peer = sv[1];
            ASSERT_EQ (write (peer, "s1\ns2\n", 6), 6);
            // Ends the data while the peer stays open. Without it, a read to the end of the socket
            // would wait for more.
            shutdown (peer, SHUT_WR);
          }
          break;
        case Kind::directory:
          fd = open (dir.file ("d").c_str (), O_RDONLY);
          break;
        }
      ASSERT_GE (fd, 0);
      File_spec f;
      f.name = "-";
      // Starts as the opposite of the expected result, so a call that did not set it would be
      // noticed.
      bool ok = !c.ok;
      bool still_open = false;
      Captured cap;
      with_stdin (fd, [&] {
        cap = capture_output ([&] { ok = lorp_file (&f, c.n_units); });
        // Asked inside the callback, directly after lorp_file, so it sees descriptor 0 as that
        // call left it.
        still_open = fd_is_open (STDIN_FILENO);
      });
      close (fd);
      if (peer >= 0)
        close (peer);
      EXPECT_EQ (ok, c.ok);
      EXPECT_EQ (cap.out, c.out);
      EXPECT_EQ (cap.err, c.err);
      EXPECT_TRUE (still_open);
      EXPECT_TRUE (have_read_stdin);
      EXPECT_EQ (f.fd, c.fd);
      EXPECT_EQ (f.blocking, c.blocking);
      EXPECT_EQ (f.size, c.size);
      EXPECT_EQ (f.ignore, c.ignore);
      EXPECT_EQ (f.mode & S_IFMT, c.type);
      // 0 marks a file that is being followed. Both the untouched record and the one given up hold
      // -1.
      EXPECT_EQ (f.errnum, c.follow && c.ok ? 0 : -1);
    }
}

TEST_F (Output, LorpFileReportsAnOperandThatCannotBeOpened)
{
  struct Case
  {
    bool follow;
    bool retry;
    bool lorpable;
  };
  // Whether the operand counts as lorpable depends on retry alone: with reopen_inaccessible_files
  // it is false, and follow makes no difference.
  const std::vector<Case> cases = {
    {false, false, true},
    {false, true, false},
    {true, false, true},
    {true, true, false},
  };
  const std::string name = dir.file ("missing");
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message ()
                    << "follow " << c.follow << " retry " << c.retry);
      forever = c.follow;
      reopen_inaccessible_files = c.retry;
      print_headers = true;
      File_spec f;
      f.name = name.c_str ();
      // The record starts with stale values, and lorpable with the wrong one, so that the checks
      // below show what lorp_file wrote and not what was there before.
      f.ignore = true;
      f.dev = 7;
      f.ino = 9;
      f.lorpable = !c.lorpable;
      bool ok = true;
      Captured cap = capture_output ([&] { ok = lorp_file (&f, 10); });
      EXPECT_FALSE (ok);
      EXPECT_EQ (cap.out, "");
      EXPECT_EQ (cap.err, "lorp: cannot open '" + name
                              + "' for reading: No such file or directory\n");
      EXPECT_EQ (f.lorpable, c.lorpable);
      // Headers are switched on, yet none is printed for a file that could not be opened.
      EXPECT_FALSE (f.header_printed);
      if (c.follow)
        {
          // Closed, not given up: any file that later takes the name is new.
          EXPECT_EQ (f.fd, -1);
          // The errno of the failed open is kept here, unlike the -1 of a name that has been given
          // up.
          EXPECT_EQ (f.errnum, ENOENT);
          EXPECT_FALSE (f.ignore);
          EXPECT_EQ (f.dev, dev_t (0));
          EXPECT_EQ (f.ino, ino_t (0));
          EXPECT_TRUE (valid_file_spec (&f));
        }
    }
}

TEST_F (Output, LorpFileRecordsAFollowedFileOpen)
{
  struct Case
  {
    const char *what;
    std::string content;
    bool lines;
    bool from_start;
    std::uintmax_t n_units;
    std::string expected_out;
    // Size and offset are separate because they can differ: size is how much of the file has been
    // dealt with, offset is where the descriptor stands.
    off_t expected_size;
    off_t expected_offset;
  };
  // Here n_units is the count to show from the end, or the count to skip with from_start: skipping
  // 4 of "0123456789" leaves "456789". Even a count of 0 records all 6 bytes as dealt with, so
  // following begins with data added later.
  const std::vector<Case> cases = {
    {"last lines", "a\nb\nc\n", true, false, 2, "b\nc\n", 6, 6},
    {"a count of 0", "a\nb\nc\n", true, false, 0, "", 6, 6},
    {"last bytes", "0123456789", false, false, 3, "789", 10, 10},
    {"from a byte", "0123456789", false, true, 4, "456789", 10, 10},
    // +101 on 10 bytes: the seek goes to 100, but only the file's 10 bytes
    // count as dealt with, or the first pass would see a truncation.
    {"from a byte beyond the end", "0123456789", false, true, 100, "", 10,
     100},
    {"from a line beyond the end", "a\nb\n", true, true, 5, "", 4, 4},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      forever = true;
      count_lines = c.lines;
      from_start = c.from_start;
      const std::string name = dir.write ("f", c.content);
      // Taken through the name before the call, to compare with the device and inode that
      // lorp_file records.
      struct stat st;
      ASSERT_EQ (stat (name.c_str (), &st), 0);
      File_spec f;
      f.name = name.c_str ();
      // Values as an earlier use of the record might leave them; starting to follow the file has
      // to reset them.
      f.ignore = true;
      f.remote = true;
      f.n_unchanged_stats = 3;
      bool ok = false;
      Captured cap = capture_output ([&] { ok = lorp_file (&f, c.n_units); });
      EXPECT_TRUE (ok);
      EXPECT_EQ (cap.out, c.expected_out);
      EXPECT_EQ (cap.err, "");
      // An ASSERT, since the descriptor is used for a seek below. It has to be above the standard
      // ones.
      ASSERT_GE (f.fd, 3);
      EXPECT_EQ (f.errnum, 0);
      EXPECT_FALSE (f.ignore);
      EXPECT_FALSE (f.remote);
      EXPECT_EQ (f.size, c.expected_size);
      EXPECT_EQ (offset_of (f.fd), c.expected_offset);
      // A file opened here by name is known to be blocking, while standard input is recorded as
      // undetermined, -1.
      EXPECT_EQ (f.blocking, 1);
      EXPECT_EQ (f.dev, st.st_dev);
      EXPECT_EQ (f.ino, st.st_ino);
      EXPECT_TRUE (S_ISREG (f.mode));
      EXPECT_EQ (f.n_unchanged_stats, 0u);
      EXPECT_TRUE (valid_file_spec (&f));
      // The record keeps the descriptor open for following, so the test has to close it.
      close (f.fd);
    }
}

TEST_F (Output, LorpFileFollowsAFifoAndACharacterDevice)
{
  forever = true;
  const std::string fifo = dir.file ("fifo");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0644), 0);
  // Opening a FIFO for reading waits until it is opened for writing, and the other way round, so
  // the writer needs a process of its own.
  pid_t writer = fork ();
  ASSERT_GE (writer, 0);
  if (writer == 0)
    {
      int w = open (fifo.c_str (), O_WRONLY);
      // The writer ends right after its 6 bytes, which closes the FIFO and lets the read to the
      // end finish. With _exit, the child does not flush output copied from the parent or go on
      // into other tests.
      _exit (w >= 0 && write (w, "1\n2\n3\n", 6) == 6 ? 0 : 1);
    }
  File_spec f;
  f.name = fifo.c_str ();
  bool ok = false;
  Captured cap = capture_output ([&] { ok = lorp_file (&f, 2); });
  int wstatus;
  waitpid (writer, &wstatus, 0);
  EXPECT_TRUE (ok);
  EXPECT_EQ (cap.out, "2\n3\n");
  EXPECT_EQ (cap.err, "");
  EXPECT_GE (f.fd, 3);
  EXPECT_TRUE (S_ISFIFO (f.mode));
  // A FIFO has no size to ask for, so this is the count of bytes read: 6, although only the 4 of
  // the last two lines were shown.
  EXPECT_EQ (f.size, 6);
  EXPECT_EQ (f.blocking, 1);
  close (f.fd);

  // A character device is followed like any other readable stream; this one is at its end at once,
  // so nothing is printed and the size stays 0.
  File_spec null;
  null.name = "/dev/null";
  cap = capture_output ([&] { ok = lorp_file (&null, 10); });
  EXPECT_TRUE (ok);
  EXPECT_EQ (cap.out, "");
  EXPECT_TRUE (S_ISCHR (null.mode));
  EXPECT_EQ (null.size, 0);
  close (null.fd);
}

TEST_F (Output, LorpFileRefusesToFollowABlockDevice)
{
  forever = true;
  // The first loop device: without a backing file it reads as empty.
  const std::string blk = dir.file ("blk");
  // Making a device node needs privileges that many test environments lack, so a failure skips the
  // test.
  if (mknod (blk.c_str (), S_IFBLK | 0600, makedev (7, 0)) != 0)
    GTEST_SKIP () << "cannot make a block device node here";
  int probe = open (blk.c_str (), O_RDONLY);
  if (probe < 0)
    GTEST_SKIP () << "the loop device cannot be opened here";
  // The end offset of a block device is its size. Anything but 0 means that the device holds data,
  // which would be printed and break the check for empty output.
  const off_t size = lseek (probe, 0, SEEK_END);
  close (probe);
  if (size != 0)
    GTEST_SKIP () << "the loop device is in use here";
  File_spec f;
  f.name = blk.c_str ();
  bool ok = true;
  Captured cap = capture_output ([&] { ok = lorp_file (&f, 10); });
  // The output part succeeds with nothing to show, so the failure comes only from the refusal to
  // follow.
  EXPECT_FALSE (ok);
  EXPECT_EQ (cap.out, "");
  EXPECT_EQ (cap.err, "lorp: " + blk
                        + ": cannot follow end of this type of file; giving "
                          "up on this name\n");
  EXPECT_EQ (f.fd, -1);
  // -1 and ignore together mark a name as given up, whereas a file that may still appear keeps its
  // errno and is not ignored.
  EXPECT_EQ (f.errnum, -1);
  EXPECT_TRUE (f.ignore);
}

TEST_F (Output, LorpFileGivesUpWhatCannotBeFollowed)
{
  forever = true;
  mkdir (dir.file ("d").c_str (), 0755);
  const std::string d = dir.file ("d");
  struct Case
  {
    const char *what;
    std::string name;
    std::string expected_err;
  };
  std::vector<Case> cases = {
    // Its output fails, and its type cannot be followed anyway.
    {"a directory", d,
     "lorp: error reading '" + d + "': Is a directory\nlorp: " + d
       + ": cannot follow end of this type of file; giving up on this "
         "name\n"},
  };
  // A regular file whose reading fails: given up as well, so that a re-check
  // by name never shows it from its first byte.
  if (access ("/proc/self/mem", R_OK) == 0)
    cases.push_back ({"a regular file that cannot be read", "/proc/self/mem",
                      "lorp: error reading '/proc/self/mem': Input/output "
                      "error\n"});
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      File_spec f;
      f.name = c.name.c_str ();
      const int free_fd = lowest_free_fd ();
      bool ok = true;
      Captured cap = capture_output ([&] { ok = lorp_file (&f, 10); });
      EXPECT_FALSE (ok);
      EXPECT_EQ (cap.out, "");
      EXPECT_EQ (cap.err, c.expected_err);
      EXPECT_EQ (f.fd, -1);
      EXPECT_EQ (f.errnum, -1);
      EXPECT_TRUE (f.ignore);
      EXPECT_TRUE (valid_file_spec (&f));
      // Giving up must also close the descriptor, even when the read had failed before.
      EXPECT_EQ (lowest_free_fd (), free_fd);
    }
}

TEST_F (Output, LorpFileReportsAReadErrorAndGoesOn)
{
  mkdir (dir.file ("d").c_str (), 0755);
  const std::string d = dir.file ("d");
  // Lines and bytes are tried separately, so that both ways of finding the end of the data report
  // the failed read.
  for (bool lines : {true, false})
    {
      SCOPED_TRACE (lines ? "lines" : "bytes");
      count_lines = lines;
      File_spec f;
      f.name = d.c_str ();
      const int free_fd = lowest_free_fd ();
      bool ok = true;
      Captured cap = capture_output ([&] { ok = lorp_file (&f, 10); });
      // The call returns false instead of ending the process, so this test needs no child and a
      // caller can go on to its next operand.
      EXPECT_FALSE (ok);
      EXPECT_EQ (cap.out, "");
      // Without following, the read error is the only message; the one about giving up on the name
      // must not appear.
      EXPECT_EQ (cap.err, "lorp: error reading '" + d + "': Is a directory\n");
      EXPECT_EQ (lowest_free_fd (), free_fd);
    }
}

}  // namespace
