// Long copies of dump_remainder, which turn to the zero-copy calls after
// their first bulk_copy_after bytes: the same bytes and the same count as
// a plain copy on a file and on a pipe as output, a count that holds while
// the file grows, EAGAIN that still ends a copy quietly, and stdio's
// buffered output kept in front of the copied data.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/output/block.hpp"
#include "src/output/primitives.hpp"
#include "src/output/zero_copy.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

// Distinct lines, so that a byte out of place shows.
std::string
numbered (std::size_t size)
{
  std::string s;
  for (std::size_t i = 0; s.size () < size; i++)
    s += "line " + std::to_string (i) + " of the sample\n";
  s.resize (size);
  return s;
}

// Standard output on a pipe, drained by a thread while body runs; what
// came through, and what body wrote to standard error.
Captured
capture_through_pipe (const std::function<void ()> &body)
{
  int p[2];
  if (pipe (p) != 0)
    {
      ADD_FAILURE () << "pipe: " << strerror (errno);
      return {};
    }
  std::string out;
  std::thread reader ([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read (p[0], buf, sizeof buf)) != 0)
      if (n > 0)
        out.append (buf, n);
      else if (errno != EINTR)
        break;
  });
  Captured c = capture_output ([&] {
    // Descriptor 1 is the capture's file now: the pipe takes its place,
    // and gives it up at the end so that the reader sees end of file.
    dup2 (p[1], STDOUT_FILENO);
    close (p[1]);
    body ();
    fflush (stdout);
    int null = open ("/dev/null", O_WRONLY);
    dup2 (null, STDOUT_FILENO);
    close (null);
  });
  reader.join ();
  close (p[0]);
  c.out = out;
  return c;
}

class ZeroCopyDump : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    set_program_name ("lorp");
  }

  Temp_dir dir;
};

// Output kinds: a regular file (copy_file_range) and a pipe (splice).
struct Sink
{
  const char *what;
  Captured (*capture) (const std::function<void ()> &);
};
const Sink sinks[] = {{"to a file", capture_output},
                      {"to a pipe", capture_through_pipe}};

TEST_F (ZeroCopyDump, SameBytesAndCountAsAPlainCopy)
{
  const std::size_t size = 5 * bulk_copy_after + 1234;
  const std::string data = numbered (size);
  const std::string path = dir.write ("f", data);
  struct Case
  {
    const char *what;
    off_t start;
    std::uintmax_t count;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
    {"to the end", 0, DUMP_TO_END, size},
    {"to the end from an odd offset", 777, DUMP_TO_END, size - 777},
    {"exactly the plain part", 0, bulk_copy_after, bulk_copy_after},
    {"one byte past the plain part", 0, bulk_copy_after + 1,
     bulk_copy_after + 1},
    {"a count inside the file", 100, 3 * bulk_copy_after + 5,
     3 * bulk_copy_after + 5},
    {"a count one short of the end", 0, size - 1, size - 1},
    {"a count of the whole file", 0, size, size},
    {"a count beyond the end", 0, size + 100, size},
    {"one block of a long file", 0, DUMP_ONE_BLOCK, block_size},
  };
  for (const Sink &sink : sinks)
    for (const Case &c : cases)
      {
        SCOPED_TRACE (std::string (sink.what) + ", " + c.what);
        int fd = open (path.c_str (), O_RDONLY);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (lseek (fd, c.start, SEEK_SET), c.start);
        std::uintmax_t written = 0;
        Captured cap = sink.capture (
            [&] { written = dump_remainder ("f", fd, c.count); });
        EXPECT_EQ (written, c.expected);
        EXPECT_TRUE (cap.out == data.substr (c.start, c.expected))
            << "got " << cap.out.size () << " bytes";
        EXPECT_EQ (cap.err, "");
        // The descriptor stands right after the last byte copied, where
        // the follow loop goes on.
        EXPECT_EQ (lseek (fd, 0, SEEK_CUR), off_t (c.start + c.expected));
        close (fd);
      }
}

// The file holds more than the count and grows all through the copy: the
// copy ends at its count all the same.
TEST_F (ZeroCopyDump, CountedCopyOfAGrowingFileStopsAtItsCount)
{
  const std::string data = numbered (4 * bulk_copy_after);
  const std::string path = dir.write ("f", data);
  const std::uintmax_t count = 3 * bulk_copy_after + 99;
  for (const Sink &sink : sinks)
    {
      SCOPED_TRACE (sink.what);
      int fd = open (path.c_str (), O_RDONLY);
      ASSERT_GE (fd, 0);
      std::atomic<bool> stop = false;
      // At most 4 MiB more: a copy that ran on to the end of the file
      // would otherwise race the writer without end.
      std::thread writer ([&] {
        int w = open (path.c_str (), O_WRONLY | O_APPEND);
        const std::string more (65536, 'X');
        for (int i = 0; i < 64 && !stop && w >= 0; i++)
          if (write (w, more.data (), more.size ()) < 0)
            break;
        if (w >= 0)
          close (w);
      });
      std::uintmax_t written = 0;
      Captured cap
          = sink.capture ([&] { written = dump_remainder ("f", fd, count); });
      stop = true;
      writer.join ();
      EXPECT_EQ (written, count);
      EXPECT_TRUE (cap.out == data.substr (0, count))
          << "got " << cap.out.size () << " bytes";
      EXPECT_EQ (lseek (fd, 0, SEEK_CUR), off_t (count));
      close (fd);
      write_file (path, data);
    }
}

// A nonblocking pipe that holds much more than the plain part and whose
// writer stays: the copy takes what is there and ends without a word, as
// the follow loop needs.
TEST_F (ZeroCopyDump, NonblockingInputEndsTheCopyQuietly)
{
  const std::string data = numbered (6 * bulk_copy_after);
  for (const Sink &sink : sinks)
    {
      SCOPED_TRACE (sink.what);
      int p[2];
      ASSERT_EQ (pipe (p), 0);
      if (fcntl (p[0], F_SETPIPE_SZ, 1 << 20) < 0)
        GTEST_SKIP () << "no pipe of 1 MiB here: " << strerror (errno);
      ASSERT_EQ (write (p[1], data.data (), data.size ()),
                 ssize_t (data.size ()));
      ASSERT_EQ (fcntl (p[0], F_SETFL, O_NONBLOCK), 0);
      std::uintmax_t n = 0;
      Captured cap = sink.capture (
          [&] { n = dump_remainder ("p", p[0], DUMP_TO_END); });
      EXPECT_EQ (n, data.size ());
      EXPECT_TRUE (cap.out == data) << "got " << cap.out.size () << " bytes";
      EXPECT_EQ (cap.err, "");
      close (p[0]);
      close (p[1]);
    }
}

// Output that stdio still holds when a long copy starts goes out first,
// and output after it follows the copied data.
TEST_F (ZeroCopyDump, BufferedOutputStaysInOrder)
{
  const std::string a_data = numbered (3 * bulk_copy_after + 11);
  const std::string b_data = numbered (2 * bulk_copy_after + 3);
  const std::string a = dir.write ("a", a_data);
  const std::string b = dir.write ("b", b_data);
  for (const Sink &sink : sinks)
    {
      SCOPED_TRACE (sink.what);
      int fa = open (a.c_str (), O_RDONLY);
      int fb = open (b.c_str (), O_RDONLY);
      ASSERT_GE (fa, 0);
      ASSERT_GE (fb, 0);
      Captured cap = sink.capture ([&] {
        printf ("==> a <==\n");
        (void) dump_remainder ("a", fa, DUMP_TO_END);
        printf ("\n==> b <==\n");
        (void) dump_remainder ("b", fb, 2 * bulk_copy_after);
        printf ("end\n");
      });
      EXPECT_TRUE (cap.out
                   == "==> a <==\n" + a_data + "\n==> b <==\n"
                          + b_data.substr (0, 2 * bulk_copy_after) + "end\n");
      close (fa);
      close (fb);
    }
}

}  // namespace
