// Byte counts and start offsets: the last K bytes, everything from the K-th
// byte or line, on regular files (by seeking) and on streams (by reading).
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/output/bytes.hpp"
#include "src/output/lines.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/model.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

// Kept as uintmax_t so that OFF_T_MAX + 1 is an ordinary count one past what a seek can express,
// where the same sum in off_t would overflow.
constexpr std::uintmax_t OFF_T_MAX = std::numeric_limits<off_t>::max ();

// How run_on presents the same data. The first two open the same kind of file and differ only in
// presume_input_pipe, so the reading algorithms can also be checked on a descriptor whose offset
// can be asked for afterwards.
enum Source
{
  regular_file,
  presumed_pipe,  // a regular file, with presume_input_pipe
  real_pipe
};

const char *
source_name (Source s)
{
  return s == regular_file ? "regular file"
         : s == presumed_pipe ? "presumed pipe"
                              : "pipe";
}

// What one call did. The offset stays -1 for a real pipe, which has none, and read_pos starts at
// 0, so an algorithm that adds up what it consumed leaves exactly that count.
struct Outcome
{
  bool ok = false;
  std::uintmax_t read_pos = 0;
  off_t offset = -1;  // of a regular file afterwards
  Captured cap;
};

// GoogleTest builds a new fixture for each test, so settings and dir live for one test. The tests
// assign globals such as from_start, line_delimiter and count_lines before the calls under test
// and contain no code of their own to put them back.
class Bytes : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    // The expected diagnostics begin with "lorp: ", so the name has to be set before a test body
    // runs.
    set_program_name ("lorp");
  }

  // Call lorp_bytes (or lorp_lines) on data from source, after moving a
  // regular file's offset to start.
  Outcome
  run_on (Source source, const std::string &data, std::uintmax_t n,
          bool lines = false, off_t start = 0)
  {
    // Assigned on every call, not just set for presumed_pipe: the loops go on from presumed_pipe
    // to real_pipe, and a leftover true would carry over.
    presume_input_pipe = source == presumed_pipe;
    Outcome r;
    // Only the call under test runs inside the capture. Its result and position go straight into r
    // by reference, and the caller keeps ownership of fd.
    auto algorithm = [&] (int fd) {
      r.cap = capture_output ([&] {
        r.ok = lines ? lorp_lines ("f", fd, n, &r.read_pos)
                     : lorp_bytes ("f", fd, n, &r.read_pos);
      });
    };
    if (source != real_pipe)
      {
        int fd = open (dir.write ("f", data).c_str (), O_RDONLY);
        EXPECT_GE (fd, 0);
        // May lie beyond the end of the data, which lseek allows for a regular file; one test
        // passes 50 for ten bytes.
        lseek (fd, start, SEEK_SET);
        algorithm (fd);
        // A seek by 0 from the current position reports the offset without moving it.
        r.offset = lseek (fd, 0, SEEK_CUR);
        close (fd);
        return r;
      }
    int p[2];
    EXPECT_EQ (pipe (p), 0);
    // The data comes from a second process because a pipe holds a limited amount: a large write
    // blocks until someone reads, and a single process would wait for itself.
    pid_t writer = fork ();
    if (writer == 0)
      {
        // With its own copy of the read end open, the child would count as a reader, and a blocked
        // write would not end when the parent closes its side.
        close (p[0]);
        // _exit leaves out the exit handlers and the flushing of stdio buffers that the child
        // inherited from the test program.
        _exit (write (p[1], data.data (), data.size ())
                   == ssize_t (data.size ())
                 ? 0
                 : 1);
      }
    // Must precede the reading: while the parent holds a write end, the pipe never reports end of
    // input.
    close (p[1]);
    algorithm (p[0]);
    // Closed before the wait, so that a writer still blocked on unread data fails and ends instead
    // of keeping waitpid waiting.
    close (p[0]);
    int wstatus;
    waitpid (writer, &wstatus, 0);
    return r;
  }

  Settings_guard settings;
  Temp_dir dir;
};

// The sizes sit on both sides of one block and just past two, and the counts include none, exactly
// all and one more than all. For size 5 and n 6 the whole five bytes are expected. The last three
// counts reach to the limit of off_t and beyond, where arithmetic on the count could wrap.
TEST_F (Bytes, LastBytes)
{
  const std::size_t bs = block_size;
  for (std::size_t size : {std::size_t (0), std::size_t (5), bs - 1, bs,
                           bs + 1, 2 * bs + 1})
    for (Source source : {regular_file, presumed_pipe, real_pipe})
      for (std::uintmax_t n :
           {std::uintmax_t (0), std::uintmax_t (1), std::uintmax_t (5),
            std::uintmax_t (bs), std::uintmax_t (size),
            std::uintmax_t (size + 1), OFF_T_MAX, OFF_T_MAX + 1,
            std::uintmax_t (UINTMAX_MAX)})
        {
          SCOPED_TRACE (testing::Message () << "size " << size << ", "
                                            << source_name (source) << ", n "
                                            << n);
          const std::string data = sample_text (size);
          Outcome r = run_on (source, data, n);
          EXPECT_TRUE (r.ok);
          EXPECT_EQ (r.cap.out, last_bytes (data, n));
          EXPECT_EQ (r.cap.err, "");
          // Offsets on the seek path, bytes consumed on the others: the
          // same numbers for an input that starts at offset 0.
          EXPECT_EQ (r.read_pos, size);
        }
}

TEST_F (Bytes, LastBytesFromAnAdvancedOffset)
{
  const std::string data = sample_text (2 * block_size + 7);
  const off_t start = 100;
  struct Case
  {
    Source source;
    std::uintmax_t n;
    std::uintmax_t read_pos;
  };
  const std::vector<Case> cases = {
    // The seek path reports offsets ...
    {regular_file, 10, data.size ()},
    {regular_file, 1000000, data.size ()},
    // ... the reading algorithms count what they consumed.
    {presumed_pipe, 10, std::uintmax_t (data.size ()) - start},
    {regular_file, OFF_T_MAX + 1, std::uintmax_t (data.size ()) - start},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message ()
                    << source_name (c.source) << ", n " << c.n);
      Outcome r = run_on (c.source, data, c.n, false, start);
      EXPECT_TRUE (r.ok);
      // The model sees only the part from start on, so bytes before the offset must not appear
      // even when n would reach back to them.
      EXPECT_EQ (r.cap.out, last_bytes (data.substr (start), c.n));
      EXPECT_EQ (r.read_pos, c.read_pos);
      // Both ways leave the descriptor at the end of the file, whatever read_pos counts.
      EXPECT_EQ (r.offset, off_t (data.size ()));
    }
}

// A seek to five bytes before the end would move backwards from 50 to 5 and print "56789". Nothing
// may be printed and the offset must stay where it was.
TEST_F (Bytes, LastBytesWithTheOffsetPastTheEnd)
{
  Outcome r = run_on (regular_file, "0123456789", 5, false, 50);
  EXPECT_TRUE (r.ok);
  EXPECT_EQ (r.cap.out, "");
  EXPECT_EQ (r.read_pos, 50u);
  EXPECT_EQ (r.offset, 50);
}

// The count is of bytes to skip, not a position counted from 1: skip 1 starts with the second
// byte, and a skip of data.size () prints nothing. Since the rest is copied through to the end,
// read_pos is the full size for every source.
TEST_F (Bytes, FromAByte)
{
  from_start = true;
  const std::size_t bs = block_size;
  const std::string data = sample_text (3 * bs + 11);
  for (Source source : {regular_file, presumed_pipe, real_pipe})
    for (std::uintmax_t skip :
         {std::uintmax_t (0), std::uintmax_t (1), std::uintmax_t (bs - 1),
          std::uintmax_t (bs), std::uintmax_t (bs + 1),
          std::uintmax_t (data.size () - 1), std::uintmax_t (data.size ())})
      {
        SCOPED_TRACE (testing::Message ()
                      << source_name (source) << ", skip " << skip);
        Outcome r = run_on (source, data, skip);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.cap.out, bytes_after (data, skip));
        EXPECT_EQ (r.cap.err, "");
        EXPECT_EQ (r.read_pos, data.size ());
      }
}

// Output is empty in all cases, but the position shows which way was taken. Skipping 100 of ten
// bytes gives 100 after a seek and 10 after reading.
TEST_F (Bytes, FromAByteBeyondTheEnd)
{
  from_start = true;
  const std::string data = "0123456789";
  struct Case
  {
    Source source;
    std::uintmax_t skip;
    std::uintmax_t read_pos;
    off_t offset;
  };
  const std::vector<Case> cases = {
    // The seek goes past the end and counts the distance.
    {regular_file, 100, 100, 100},
    // Reading consumes what there is.
    {presumed_pipe, 100, 10, 10},
    {real_pipe, 100, 10, -1},
    // Too far for an offset: read and discarded.
    {regular_file, OFF_T_MAX + 1, 10, 10},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message ()
                    << source_name (c.source) << ", skip " << c.skip);
      Outcome r = run_on (c.source, data, c.skip);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, "");
      EXPECT_EQ (r.cap.err, "");
      EXPECT_EQ (r.read_pos, c.read_pos);
      EXPECT_EQ (r.offset, c.offset);
    }
}

TEST_F (Bytes, FromALine)
{
  from_start = true;
  const std::size_t bs = block_size;
  // The first block ends with a newline, so that skipping exactly the lines
  // of the first block leaves nothing of it to write.
  std::string data = sample_text (bs - 1) + "\n" + sample_text (2 * bs, false);
  // Newlines in the first block alone. Skipping this many puts the start exactly at the second
  // block, one fewer leaves a line of the first block to write, and one more has to carry the
  // remaining count into the next block.
  const std::uintmax_t in_first_block
    = std::count (data.begin (), data.begin () + bs, '\n');
  // Skipping total leaves only what follows the last newline, if anything; total + 1 asks for a
  // line end that the data does not have.
  const std::uintmax_t total = std::count (data.begin (), data.end (), '\n');
  for (Source source : {regular_file, presumed_pipe, real_pipe})
    for (std::uintmax_t skip :
         {std::uintmax_t (0), std::uintmax_t (1), std::uintmax_t (2),
          in_first_block - 1, in_first_block, in_first_block + 1, total,
          total + 1})
      {
        SCOPED_TRACE (testing::Message ()
                      << source_name (source) << ", skip " << skip);
        Outcome r = run_on (source, data, skip, true);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.cap.out, lines_after (data, skip));
        EXPECT_EQ (r.cap.err, "");
        EXPECT_EQ (r.read_pos, data.size ());
      }
}

// With -z the records end with NUL and the newlines inside them are
// ordinary bytes, also in the block where the start point is found.
TEST_F (Bytes, FromARecordEndedByNul)
{
  from_start = true;
  // Must be set before run_on, because lorp_lines is not given a delimiter.
  line_delimiter = '\0';
  const std::size_t bs = block_size;
  const std::string data = swap_line_ends (
      sample_text (bs - 1) + "\n" + sample_text (2 * bs, false));
  // Counts NULs rather than newlines, as these are what end a record here; the skips around this
  // number again straddle the edge of the first block.
  const std::uintmax_t in_first_block
    = std::count (data.begin (), data.begin () + bs, '\0');
  const std::uintmax_t total = std::count (data.begin (), data.end (), '\0');
  for (Source source : {regular_file, presumed_pipe, real_pipe})
    for (std::uintmax_t skip : {std::uintmax_t (1), in_first_block,
                                in_first_block + 1, total, total + 1})
      {
        SCOPED_TRACE (testing::Message ()
                      << source_name (source) << ", skip " << skip);
        Outcome r = run_on (source, data, skip, true);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.cap.out, records_after (data, skip, '\0'));
        EXPECT_EQ (r.cap.err, "");
        EXPECT_EQ (r.read_pos, data.size ());
      }
}

TEST_F (Bytes, FromAnAdvancedOffset)
{
  from_start = true;
  const std::string data = "skipped\nline 1\nline 2\nline 3\n";
  const off_t start = 8;
  for (bool lines : {true, false})
    {
      SCOPED_TRACE (lines ? "lines" : "bytes");
      Outcome r = run_on (regular_file, data, 1, lines, start);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, lines ? lines_after (data.substr (start), 1)
                                  : bytes_after (data.substr (start), 1));
      // Counted from where reading began.
      EXPECT_EQ (r.read_pos, data.size () - start);
    }
}

// Calls start_lines and start_bytes directly, without the copying of the remaining input that
// lorp_lines and lorp_bytes add, to pin down where they hand over. A later copy that continues
// from the descriptor would lose or repeat bytes if the output and the offset disagreed.
TEST_F (Bytes, StartFunctionsStopAtTheStartPoint)
{
  // The rest of the block holding the start point is written, and the
  // descriptor stays after that block for the caller's copy.
  const std::string data = sample_text (3 * block_size);
  struct Case
  {
    const char *what;
    bool lines;
    std::uintmax_t n;
  };
  const std::vector<Case> cases = {
    {"bytes", false, 10},
    {"bytes, a whole block", false, block_size},
    {"lines", true, 3},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      int fd = open (dir.write ("f", data).c_str (), O_RDONLY);
      std::uintmax_t read_pos = 0;
      // Not a result any of these tests expects from the start functions (0, 1 or -1), so a t that
      // was never assigned is noticed.
      int t = 9;
      Captured cap = capture_output ([&] {
        t = c.lines ? start_lines ("f", fd, c.n, '\n', &read_pos)
                    : start_bytes ("f", fd, c.n, &read_pos);
      });
      const off_t offset = lseek (fd, 0, SEEK_CUR);
      close (fd);
      EXPECT_EQ (t, 0);
      const std::string expected = c.lines ? lines_after (data, c.n)
                                           : bytes_after (data, c.n);
      // The difference of the two sizes is the start point, so this is the piece between it and
      // the offset. For 10 bytes skipped and an offset of block_size, the first block_size - 10
      // bytes of expected must have been written.
      EXPECT_EQ (cap.out, expected.substr (0, offset - (data.size ()
                                                        - expected.size ())));
      EXPECT_EQ (read_pos, std::uintmax_t (offset));
      EXPECT_EQ (offset % block_size, 0);
    }
}

// A result of -1 means that the input ended before the start point, and n_left then tells how much
// is still to be skipped. Reaching the start point gives 0 with nothing left, even if no byte
// follows it.
TEST_F (Bytes, StartFunctionsTellWhatIsLeftToSkipAtTheEnd)
{
  // The row "lines, over blocks" relies on block_size / 2 line ends in each copy: two copies end
  // block_size lines, so 5 of block_size + 5 remain.
  const std::string block_of_lines = skipped_units (true, block_size / 2);
  struct Case
  {
    const char *what;
    bool lines;
    std::string data;
    std::uintmax_t n;
    int result;
    std::uintmax_t n_left;
  };
  // Only a line end counts as a skipped line: "a\nb" takes one off the 4 and leaves 3, though a
  // second line has begun. For bytes, "abc" takes 3 off 10 and leaves 7.
  const std::vector<Case> cases = {
    {"lines, input ends first", true, "a\nb\n", 4, -1, 2},
    {"lines, unterminated last line", true, "a\nb", 4, -1, 3},
    {"lines, empty input", true, "", 4, -1, 4},
    {"lines, start point at the very end", true, "a\nb\n", 2, 0, 0},
    {"lines, over blocks", true, block_of_lines + block_of_lines,
     block_size + 5, -1, 5},
    {"bytes, input ends first", false, "abc", 10, -1, 7},
    {"bytes, start point at the very end", false, "abc", 3, 0, 0},
    {"bytes, start point inside", false, "abc", 1, 0, 0},
    {"bytes, over blocks", false, std::string (3 * block_size, 'x'),
     UINTMAX_MAX, -1, UINTMAX_MAX - 3 * block_size},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      int fd = open (dir.write ("f", c.data).c_str (), O_RDONLY);
      std::uintmax_t read_pos = 0;
      // A value that no row expects, so that an n_left which was not written fails the comparison.
      std::uintmax_t n_left = 12345;
      int t = 9;
      Captured cap = capture_output ([&] {
        t = c.lines ? start_lines ("f", fd, c.n, '\n', &read_pos, &n_left)
                    : start_bytes ("f", fd, c.n, &read_pos, &n_left);
      });
      close (fd);
      EXPECT_EQ (t, c.result);
      EXPECT_EQ (n_left, c.n_left);
      // Holds also where the start point is inside the data, since "abc" is consumed by a single
      // read.
      EXPECT_EQ (read_pos, c.data.size ());
      EXPECT_EQ (cap.err, "");
    }
}

// The remaining count lives in n_units between calls, so a start point can be found in data that
// arrives later. In the first row "a\nb" lowers 3 to 2, the next chunk supplies the other two line
// ends, and "d\ne" is written after 3 + 6 bytes read.
TEST_F (Bytes, SkipToStartGoesOnInWhatTheInputGains)
{
  struct Case
  {
    const char *what;
    bool lines;
    std::uintmax_t n_units;
    // Written to a nonblocking pipe, one chunk per call.
    std::vector<std::string> chunks;
    std::string out;
    std::uintmax_t n_left;
    // Reading stops after the block that holds the start point.
    std::uintmax_t n_read;
    char delimiter = '\n';
  };
  // In the row that ends at a chunk's end, the count is already 0 at the second call, so "c\n" is
  // neither read nor written and n_read stays 4. The strings with NULs are given their lengths,
  // because construction from a plain literal would stop at the first NUL.
  const std::vector<Case> cases = {
    {"lines, reached in the second chunk", true, 3, {"a\nb", "\nc\nd\ne"},
     "d\ne", 0, 9},
    {"lines, not reached", true, 3, {"a\n", "b"}, "", 2, 3},
    {"lines, reached at a chunk's end", true, 2, {"a\nb\n", "c\n"}, "", 0,
     4},
    {"bytes, reached in the second chunk", false, 5, {"abc", "defg"}, "fg", 0,
     7},
    {"bytes, not reached", false, 5, {"ab", "c"}, "", 2, 3},
    {"bytes, over several blocks", false, 2 * block_size + 1,
     {std::string (3 * block_size, 'x') + "end"},
     std::string (block_size - 1, 'x'), 0, 3 * block_size},
    {"NUL-ended records, reached in the second chunk", true, 3,
     {std::string ("a\nb\0", 4), std::string ("c\0d\0e\nf", 7)},
     "e\nf", 0, 11, '\0'},
    {"NUL-ended records, not reached", true, 3,
     {"a\nb\nc\n", std::string ("d\0", 2)}, "", 2, 8, '\0'},
  };
  // The rules of the follow loop, for a nonblocking descriptor.
  File_spec nonblocking;
  // Has to agree with the O_NONBLOCK of the pipe below. With 0 a call goes on through several
  // blocks until nothing is left to read or the start point is found.
  nonblocking.blocking = 0;
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      // skip_to_start has no parameter for the unit or the delimiter, so both are set for each row
      // and do not carry over from the row before.
      count_lines = c.lines;
      line_delimiter = c.delimiter;
      int p[2];
      ASSERT_EQ (pipe2 (p, O_NONBLOCK), 0);
      // One copy for all chunks of a row: skip_to_start lowers it in place, and a fresh copy for
      // each chunk would begin the skipping again.
      std::uintmax_t n_units = c.n_units;
      std::uintmax_t n_read = 0;
      std::string out;
      for (const std::string &chunk : c.chunks)
        {
          // The write end is nonblocking too, so a chunk too large for the pipe shows here as a
          // short or failed write and not as a hang.
          ASSERT_EQ (write (p[1], chunk.data (), chunk.size ()),
                     ssize_t (chunk.size ()));
          // Nothing more to read now: EAGAIN ends the call quietly.
          Captured cap = capture_output (
              [&] {
                n_read += skip_to_start ("p", p[0], &n_units,
                                         growth_skip (&nonblocking));
              });
          EXPECT_EQ (cap.err, "");
          out += cap.out;
        }
      close (p[0]);
      close (p[1]);
      EXPECT_EQ (out, c.out);
      EXPECT_EQ (n_units, c.n_left);
      EXPECT_EQ (n_read, c.n_read);
    }
}

// With blocking set to 1 a call takes a single block even though more is waiting: of five blocks
// to skip, one is done and four are left. Further reads could block once the three blocks were
// used up, as the write end is still open.
TEST_F (Bytes, SkipToStartWithOneBlockReadsOnce)
{
  count_lines = false;
  File_spec blocking;
  blocking.blocking = 1;
  int p[2];
  ASSERT_EQ (pipe (p), 0);
  const std::string data (3 * block_size, 'x');
  // No one is reading yet, so the three blocks must fit into the pipe's buffer or this write would
  // block.
  ASSERT_EQ (write (p[1], data.data (), data.size ()), ssize_t (data.size ()));
  std::uintmax_t n_units = 5 * block_size;
  std::uintmax_t n_read = 0;
  Captured cap = capture_output (
      [&] {
        n_read = skip_to_start ("p", p[0], &n_units, growth_skip (&blocking));
      });
  close (p[0]);
  close (p[1]);
  EXPECT_EQ (n_read, block_size);
  EXPECT_EQ (n_units, 4 * block_size);
  EXPECT_EQ (cap.out, "");
}

// A directory can be opened for reading but not read, which gives a dependable read error. The
// call is made in a child because it ends the process with status 1 instead of returning; the
// descriptor opened before the fork is inherited.
TEST_F (Bytes, SkipToStartEndsTheRunOnAReadError)
{
  mkdir (dir.file ("d").c_str (), 0755);
  int fd = open (dir.file ("d").c_str (), O_RDONLY);
  Fork_result f = in_fork ([&] {
    File_spec nonblocking;
    nonblocking.blocking = 0;
    std::uintmax_t n_units = 2;
    (void) skip_to_start ("d", fd, &n_units, growth_skip (&nonblocking));
  });
  close (fd);
  EXPECT_EQ (f.status, 1);
  EXPECT_EQ (f.err, "lorp: error reading 'd': Is a directory\n");
}

// In contrast to skip_to_start, these report the error and return 1, so that the caller can go on.
TEST_F (Bytes, StartFunctionsReportReadErrors)
{
  mkdir (dir.file ("d").c_str (), 0755);
  for (bool lines : {true, false})
    {
      SCOPED_TRACE (lines ? "lines" : "bytes");
      int fd = open (dir.file ("d").c_str (), O_RDONLY);
      std::uintmax_t read_pos = 0;
      int t = 9;
      Captured cap = capture_output ([&] {
        t = lines ? start_lines ("d", fd, 2, '\n', &read_pos)
                  : start_bytes ("d", fd, 2, &read_pos);
      });
      close (fd);
      EXPECT_EQ (t, 1);
      EXPECT_EQ (cap.out, "");
      EXPECT_EQ (cap.err, "lorp: error reading 'd': Is a directory\n");
    }
}

// The directory serves as a probe: with a count of 0 both functions must return 0 without trying a
// read, which would leave a message in cap.err.
TEST_F (Bytes, StartFunctionsWithNothingToSkipReadNothing)
{
  mkdir (dir.file ("d").c_str (), 0755);
  int fd = open (dir.file ("d").c_str (), O_RDONLY);
  std::uintmax_t read_pos = 0;
  int tl = 9, tb = 9;
  Captured cap = capture_output ([&] {
    tl = start_lines ("d", fd, 0, '\n', &read_pos);
    tb = start_bytes ("d", fd, 0, &read_pos);
  });
  close (fd);
  // A read of the directory would have failed.
  EXPECT_EQ (tl, 0);
  EXPECT_EQ (tb, 0);
  EXPECT_EQ (cap.err, "");
}

// Two points of failure must both give false: the read, tried on a directory for lines and bytes,
// and the fstat before it, tried on a descriptor that is not open. Each ok starts as true so that
// false can only come from the call.
TEST_F (Bytes, FailuresMakeTheResultFalse)
{
  mkdir (dir.file ("d").c_str (), 0755);
  from_start = true;
  for (bool lines : {true, false})
    {
      SCOPED_TRACE (lines ? "lines" : "bytes");
      int fd = open (dir.file ("d").c_str (), O_RDONLY);
      std::uintmax_t read_pos = 0;
      bool ok = true;
      Captured cap = capture_output ([&] {
        ok = lines ? lorp_lines ("d", fd, 2, &read_pos)
                   : lorp_bytes ("d", fd, 2, &read_pos);
      });
      close (fd);
      EXPECT_FALSE (ok);
      EXPECT_EQ (cap.out, "");
      EXPECT_EQ (cap.err, "lorp: error reading 'd': Is a directory\n");
    }

  // Far above anything the capture itself opens.
  const int closed = 900;
  // Makes sure that the number really is unused; otherwise the call would work on some unrelated
  // open file.
  ASSERT_LT (fcntl (closed, F_GETFD), 0);
  std::uintmax_t read_pos = 0;
  bool ok = true;
  Captured cap
    = capture_output ([&] { ok = lorp_bytes ("x y", closed, 2, &read_pos); });
  EXPECT_FALSE (ok);
  EXPECT_EQ (cap.err, "lorp: cannot fstat 'x y': Bad file descriptor\n");
}

// A regular file that refuses the seek to its end (as the pseudo-files of
// /proc do) is read as a stream: here that read fails, which is reported
// for the operand and ends nothing.
TEST_F (Bytes, RefusedSeekToTheEndReadsAStream)
{
  int fd = open ("/proc/self/mem", O_RDONLY);
  // Some environments do not let a process open this file, which says nothing about the code under
  // test.
  if (fd < 0)
    GTEST_SKIP () << "/proc/self/mem cannot be opened here";
  std::uintmax_t read_pos = 0;
  bool ok = true;
  Captured cap
    = capture_output ([&] { ok = lorp_bytes ("mem", fd, 5, &read_pos); });
  close (fd);
  EXPECT_FALSE (ok);
  EXPECT_EQ (cap.out, "");
  // Reading starts at offset 0, which in this file is address 0 of the process; nothing is mapped
  // there, hence the input/output error.
  EXPECT_EQ (cap.err, "lorp: error reading 'mem': Input/output error\n");
}

}  // namespace
