// The last lines or bytes of streams: inputs delivered in pieces of every
// size, counts around the amount kept, lines ended by NUL (-z), and read
// errors after data.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/output/block.hpp"
#include "src/output/pipe.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

using Algorithm = bool (*) (const char *, int, std::uintmax_t,
                            std::uintmax_t *);

// The line algorithm in the shape of pipe_bytes, with either line end.
bool
pipe_newline_lines (const char *name, int fd, std::uintmax_t n,
                    std::uintmax_t *read_pos)
{
  // Binding '\n' here leaves four parameters, so the function fits Algorithm and a test can loop
  // over it and pipe_bytes alike.
  return pipe_lines (name, fd, n, '\n', read_pos);
}

bool
pipe_nul_lines (const char *name, int fd, std::uintmax_t n,
                std::uintmax_t *read_pos)
{
  return pipe_lines (name, fd, n, '\0', read_pos);
}

// What one run of an algorithm left behind. ok starts false and read_pos at 0, so after a run
// through a fresh pipe read_pos is the number of bytes the algorithm says it read.
struct Outcome
{
  bool ok = false;
  std::uintmax_t read_pos = 0;
  Captured cap;
};

// Run the algorithm on a pipe fed by a child that writes data in pieces of
// `piece` bytes, pausing between them so that most reads see one piece.
Outcome
through_pipe (Algorithm algorithm, const std::string &data, std::size_t piece,
              std::uintmax_t n, bool pause = true)
{
  // The child writes while the parent reads. Data larger than the pipe's capacity would block a
  // writer in the same process for good, since nobody would be draining the pipe.
  int p[2];
  EXPECT_EQ (pipe (p), 0);
  pid_t writer = fork ();
  if (writer == 0)
    {
      close (p[0]);
      for (std::size_t i = 0; i < data.size (); i += piece)
        {
          // The last piece may be shorter: 6 bytes in pieces of 4 go out as 4 and then 2. Empty
          // data skips the loop, so the reader meets end of file at once.
          std::size_t len = std::min (piece, data.size () - i);
          // A failed or short write ends the child with status 1, which the parent checks after
          // waitpid.
          if (write (p[1], data.data () + i, len) != ssize_t (len))
            _exit (1);
          if (pause)
            usleep (200);
        }
      // _exit leaves out the exit handlers and buffered output that the child inherited from the
      // test process; exit would run and flush them a second time.
      _exit (0);
    }
  // The parent must give up its own write end before reading. While it stays open the pipe has no
  // end of file, and the algorithm would wait for ever.
  close (p[1]);
  Outcome r;
  r.cap = capture_output ([&] { r.ok = algorithm ("p", p[0], n, &r.read_pos); });
  close (p[0]);
  int wstatus;
  // Waiting comes after the reading, because a writer with more data than the pipe holds cannot
  // finish until it is drained. Closing the read end first means that a writer still busy would
  // die of SIGPIPE and fail the check below instead of hanging.
  waitpid (writer, &wstatus, 0);
  EXPECT_TRUE (WIFEXITED (wstatus) && WEXITSTATUS (wstatus) == 0);
  return r;
}

class Pipe : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    // The expected error messages begin with "lorp: ", so the program name must be set before an
    // algorithm can report anything.
    set_program_name ("lorp");
  }
  Settings_guard settings;
};

struct Input
{
  const char *what;
  std::string data;
};

// Sizes are derived from block_size, so the cases stay on the edges of a block if that constant
// changes. None of the inputs is empty; empty streams are in WorkedExamples.
std::vector<Input>
inputs ()
{
  const std::size_t bs = block_size;
  return {
    {"a few lines", "a\nb\nc\n"},
    {"unterminated", "a\nb\nc"},
    {"one byte short of a block", sample_text (bs - 1)},
    {"exactly a block", sample_text (bs)},
    {"one byte over a block", sample_text (bs + 1)},
    {"many blocks", sample_text (7 * bs + 123, true, 3)},
    {"many blocks, unterminated", sample_text (7 * bs + 123, false, 4)},
    {"a line of several blocks",
     "head\n" + std::string (3 * bs + 7, 'L') + "\ntail\n"},
    {"a single line of several blocks", std::string (2 * bs + bs / 2, 'L')},
    {"newlines only", std::string (2 * bs + 1, '\n')},
  };
}

// Pieces that pack into one buffer, that land exactly on its size, that
// just overflow it, and reads of whole buffers.
const std::vector<std::size_t> pieces
  = {100, block_size / 2, block_size - 1, block_size, 3 * block_size};

// The expected text comes from last_lines, which works on the whole string at once, so the result
// must not depend on how the pieces fell into buffers.
TEST_F (Pipe, LastLines)
{
  for (const Input &in : inputs ())
    for (std::size_t piece : pieces)
      for (std::uintmax_t n : {1, 2, 3, 10, 1000, 100000})
        {
          SCOPED_TRACE (testing::Message ()
                        << in.what << ", pieces of " << piece << ", n " << n);
          // Pauses are kept for runs of fewer than 100 whole pieces: at 200 microseconds each they
          // add about 20 ms at most. Six bytes in pieces of 100 give 6 / 100 = 0, so that run
          // pauses too.
          Outcome r = through_pipe (pipe_newline_lines, in.data, piece, n,
                                in.data.size () / piece < 100);
          EXPECT_TRUE (r.ok);
          EXPECT_EQ (r.cap.out, last_lines (in.data, n));
          EXPECT_EQ (r.cap.err, "");
          // The whole stream counts as read even when the output is a single line, because the end
          // of a pipe can be found only by reading up to it.
          EXPECT_EQ (r.read_pos, in.data.size ());
        }
}

// With NUL as the line end, newlines are ordinary bytes: the inputs above
// with their two line ends exchanged.
TEST_F (Pipe, LastLinesEndedByNul)
{
  for (const Input &in : inputs ())
    for (std::size_t piece : {std::size_t (100), block_size})
      for (std::uintmax_t n : {1, 2, 3, 10, 1000})
        {
          SCOPED_TRACE (testing::Message ()
                        << in.what << ", pieces of " << piece << ", n " << n);
          // "a\nb\nc\n" turns into "a\0b\0c\0", so the block-edge sizes carry over unchanged.
          const std::string records = swap_line_ends (in.data);
          Outcome r = through_pipe (pipe_nul_lines, records, piece, n,
                                    records.size () / piece < 100);
          EXPECT_TRUE (r.ok);
          EXPECT_EQ (r.cap.out, last_records (records, n, '\0'));
          EXPECT_EQ (r.cap.err, "");
          EXPECT_EQ (r.read_pos, records.size ());
        }
}

TEST_F (Pipe, LastBytes)
{
  // The counts sit on both sides of a block and exactly on the input size, where everything is
  // printed. UINTMAX_MAX checks that no sum with the count wraps round to a small number.
  for (const Input &in : inputs ())
    for (std::size_t piece : pieces)
      for (std::uintmax_t n :
           {std::uintmax_t (1), std::uintmax_t (5),
            std::uintmax_t (block_size - 1), std::uintmax_t (block_size),
            std::uintmax_t (block_size + 1), std::uintmax_t (in.data.size ()),
            std::uintmax_t (UINTMAX_MAX)})
        {
          SCOPED_TRACE (testing::Message ()
                        << in.what << ", pieces of " << piece << ", n " << n);
          Outcome r = through_pipe (pipe_bytes, in.data, piece, n,
                                in.data.size () / piece < 100);
          EXPECT_TRUE (r.ok);
          EXPECT_EQ (r.cap.out, last_bytes (in.data, n));
          EXPECT_EQ (r.cap.err, "");
          EXPECT_EQ (r.read_pos, in.data.size ());
        }
}

// Expected strings are written out by hand here, so these cases also hold if the model functions
// share a mistake with the code.
TEST_F (Pipe, WorkedExamples)
{
  struct Case
  {
    Algorithm algorithm;
    std::string data;
    std::size_t piece;
    std::uintmax_t n;
    std::string expected;
  };
  // In the second case 8 bytes of text fit behind the dots, so the five bytes wanted are "o" from
  // the first block and "rld\n" from the next. The NUL case needs explicit lengths, 8 and 4, as a
  // plain literal would stop at its first NUL; its unterminated "d" counts as a record.
  const std::vector<Case> cases = {
    {pipe_newline_lines, "a\nb\nc", 1, 2, "b\nc"},
    // Straddling two buffers: the first ends after "hello wo".
    {pipe_bytes, std::string (block_size - 8, '.') + "hello world\n",
     block_size, 5, "orld\n"},
    {pipe_newline_lines, std::string (5000, 'x'), 1000, 1,
     std::string (5000, 'x')},
    {pipe_newline_lines, "", 1, 10, ""},
    {pipe_bytes, "", 1, 10, ""},
    {pipe_nul_lines, std::string ("a\nb\0c\n\0d", 8), 1, 2,
     std::string ("c\n\0d", 4)},
    {pipe_nul_lines, "a\nb\nc\n", 3, 1, "a\nb\nc\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.data.substr (0, 20));
      Outcome r = through_pipe (c.algorithm, c.data, c.piece, c.n);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, c.expected);
      EXPECT_EQ (r.read_pos, c.data.size ());
    }
}

// Even with nothing to print the stream must be drained, so that read_pos ends at its full size.
TEST_F (Pipe, ACountOfZeroReadsEverythingAndPrintsNothing)
{
  const std::string data = sample_text (3 * block_size + 1);
  for (Algorithm a : {pipe_newline_lines, pipe_bytes})
    {
      Outcome r = through_pipe (a, data, block_size, 0, false);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, "");
      EXPECT_EQ (r.cap.err, "");
      EXPECT_EQ (r.read_pos, data.size ());
    }
}

TEST_F (Pipe, ReadPositionGrowsFromItsValue)
{
  const std::string data = "abc\ndef\n";
  int p[2];
  ASSERT_EQ (pipe (p), 0);
  // Eight bytes fit in the pipe's buffer, so this write cannot block and no child is needed.
  ASSERT_EQ (write (p[1], data.data (), data.size ()), 8);
  close (p[1]);
  // A start other than zero tells adding from assigning: 100 + 8 must give 108.
  std::uintmax_t read_pos = 100;
  Captured cap = capture_output (
      [&] { (void) pipe_lines ("p", p[0], 1, '\n', &read_pos); });
  close (p[0]);
  EXPECT_EQ (cap.out, "def\n");
  EXPECT_EQ (read_pos, 108u);
}

// A directory can be opened for reading, but read on it fails with EISDIR, which gives an error on
// the very first call.
TEST_F (Pipe, ReadErrorBeforeAnyData)
{
  Temp_dir dir;
  mkdir (dir.file ("d").c_str (), 0755);
  for (Algorithm a : {pipe_newline_lines, pipe_bytes})
    {
      int fd = open (dir.file ("d").c_str (), O_RDONLY);
      ASSERT_GE (fd, 0);
      std::uintmax_t read_pos = 0;
      // ok starts true, so the false expected below can only come from the algorithm.
      bool ok = true;
      Captured cap = capture_output ([&] { ok = a ("d", fd, 10, &read_pos); });
      close (fd);
      EXPECT_FALSE (ok);
      EXPECT_EQ (cap.out, "");
      EXPECT_EQ (cap.err, "lorp: error reading 'd': Is a directory\n");
      EXPECT_EQ (read_pos, 0u);
    }
}

TEST_F (Pipe, ReadErrorAfterDataPrintsNothing)
{
  // Reading this process's memory through /proc/self/mem: two blocks of
  // lines that can be read, then a hole whose read fails.
  const long page = sysconf (_SC_PAGESIZE);
  // The unit must be a multiple of the page size, because munmap below needs a page-aligned
  // address. If block_size is the larger of the two, it has to be such a multiple itself.
  const std::size_t unit = std::max<std::size_t> (page, block_size);
  const std::size_t data_size = 2 * unit;
  char *map = static_cast<char *> (mmap (nullptr, 3 * unit,
                                         PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE (map, MAP_FAILED);
  const std::string data = sample_text (data_size);
  memcpy (map, data.data (), data_size);
  // Mapping three units and removing the third leaves a gap directly behind the data, so the read
  // that follows the last good byte fails.
  ASSERT_EQ (munmap (map + data_size, unit), 0);

  for (Algorithm a : {pipe_newline_lines, pipe_bytes})
    {
      int fd = open ("/proc/self/mem", O_RDONLY);
      if (fd < 0)
        GTEST_SKIP () << "/proc/self/mem cannot be opened here";
      // Offsets in /proc/self/mem are addresses, so reading starts at the first byte of the map.
      ASSERT_EQ (lseek (fd, off_t (reinterpret_cast<uintptr_t> (map)),
                        SEEK_SET),
                 off_t (reinterpret_cast<uintptr_t> (map)));
      std::uintmax_t read_pos = 0;
      bool ok = true;
      Captured cap = capture_output ([&] { ok = a ("mem", fd, 3, &read_pos); });
      close (fd);
      EXPECT_FALSE (ok);
      // Three lines were already available when the error came, yet none may be printed: the true
      // end of the input was never seen. read_pos still counts the two units that were read.
      EXPECT_EQ (cap.out, "");
      EXPECT_EQ (cap.err, "lorp: error reading 'mem': Input/output error\n");
      EXPECT_EQ (read_pos, data_size);
    }
  munmap (map, data_size);
}

}  // namespace
