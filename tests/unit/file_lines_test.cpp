// The last lines of seekable files: the backward block scan, with newlines
// or NUL (-z) as line ends, and the choice between it and the pipe
// algorithm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/output/block.hpp"
#include "src/output/lines.hpp"
#include "src/settings.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

class FileLines : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    set_program_name ("lorp");
  }

  struct Run
  {
    bool ok = false;
    std::uintmax_t read_pos = 0;
    off_t offset = -1;
    Captured cap;
  };

  // lorp_lines on a fresh descriptor of content, starting at offset start.
  Run
  last_lines_of (const std::string &content, std::uintmax_t n,
                 off_t start = 0)
  {
    Run r;
    int fd = open (dir.write ("f", content).c_str (), O_RDONLY);
    EXPECT_GE (fd, 0);
    EXPECT_EQ (lseek (fd, start, SEEK_SET), start);
    r.read_pos = 0;  // as lorp leaves it
    r.cap = capture_output ([&] { r.ok = lorp_lines ("f", fd, n, &r.read_pos); });
    r.offset = lseek (fd, 0, SEEK_CUR);
    close (fd);
    return r;
  }

  Settings_guard settings;
  Temp_dir dir;
};

TEST_F (FileLines, WorkedExamples)
{
  struct Case
  {
    std::string content;
    std::uintmax_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"a\nb\nc\n", 2, "b\nc\n"},
    {"a\nb\nc", 2, "b\nc"},
    {"no newline at all", 1, "no newline at all"},
    {"a\nb\n", 5, "a\nb\n"},
    {"\n\n\n", 2, "\n\n"},
    {std::string ("x\0y\n\xff\xfe\n\xc3\x28", 9), 2,
     std::string ("\xff\xfe\n\xc3\x28", 5)},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.content);
      Run r = last_lines_of (c.content, c.n);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, c.expected);
      EXPECT_EQ (r.cap.err, "");
      EXPECT_EQ (r.read_pos, c.content.size ());
    }
}

struct Input
{
  const char *what;
  std::string content;
};

// Lines around the block size and the block boundaries the scan uses.
std::vector<Input>
boundary_inputs ()
{
  const std::size_t bs = block_size;
  std::vector<Input> inputs = {
    {"one byte short of a block", sample_text (bs - 1)},
    {"exactly a block", sample_text (bs)},
    {"one byte over a block", sample_text (bs + 1)},
    {"two blocks and a byte", sample_text (2 * bs + 1)},
    {"two blocks and a byte, unterminated", sample_text (2 * bs + 1, false)},
    {"ten blocks", sample_text (10 * bs, true, 7)},
    {"a last line longer than a block",
     "first\nsecond\n" + std::string (bs + 500, 'L') + "\n"},
    {"an unterminated last line longer than two blocks",
     "first\nsecond\n" + std::string (2 * bs + 3, 'L')},
    {"only one long line", std::string (3 * bs + 1, 'L') + "\n"},
  };
  // Newlines on both sides of the block boundaries the scan uses (the
  // blocks are aligned on the end's remainder).
  {
    std::string s (3 * bs + 10, 'x');
    for (std::size_t at : {std::size_t (9), bs + 9, bs + 10, 2 * bs + 9,
                           2 * bs + 10, s.size () - 1})
      s[at] = '\n';
    inputs.push_back ({"newlines at block edges", s});
  }
  return inputs;
}

TEST_F (FileLines, BlockBoundaries)
{
  const std::vector<Input> inputs = boundary_inputs ();
  for (const Input &in : inputs)
    for (std::uintmax_t n : {1, 2, 3, 4, 10, 100, 100000})
      {
        SCOPED_TRACE (testing::Message () << in.what << ", n " << n);
        Run r = last_lines_of (in.content, n);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.cap.out, last_lines (in.content, n));
        EXPECT_EQ (r.cap.err, "");
        EXPECT_EQ (r.read_pos, in.content.size ());
        EXPECT_EQ (r.offset, off_t (in.content.size ()));
      }
}

// With NUL as the line end, newlines are ordinary bytes, also at the block
// edges the scan uses and in a last record without its NUL: the inputs
// above with their newlines and NUL bytes exchanged.
TEST_F (FileLines, NulEndedRecords)
{
  std::vector<Input> inputs = boundary_inputs ();
  inputs.push_back ({"a few records holding newlines",
                     std::string ("a\0b\nc\0d\n", 8)});
  // After the exchange: NUL bytes only, and newlines only.
  inputs.push_back ({"empty records only",
                     std::string (2 * block_size + 1, '\n')});
  inputs.push_back ({"one record of newlines",
                     std::string (2 * block_size + 1, '\0')});
  line_delimiter = '\0';
  for (const Input &in : inputs)
    for (std::uintmax_t n : {1, 2, 3, 10, 100000})
      {
        SCOPED_TRACE (testing::Message () << in.what << ", n " << n);
        const std::string records = swap_line_ends (in.content);
        Run r = last_lines_of (records, n);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.cap.out, last_records (records, n, '\0'));
        EXPECT_EQ (r.cap.err, "");
        EXPECT_EQ (r.read_pos, records.size ());
        EXPECT_EQ (r.offset, off_t (records.size ()));
      }
}

TEST_F (FileLines, InputBeginsAtTheDescriptorsOffset)
{
  const std::string content = sample_text (3 * block_size + 17);
  for (off_t start : {off_t (1), off_t (100), off_t (block_size),
                      off_t (block_size + 1)})
    for (std::uintmax_t n : {1, 5, 100, 100000})
      {
        SCOPED_TRACE (testing::Message () << "start " << start << ", n " << n);
        Run r = last_lines_of (content, n, start);
        EXPECT_TRUE (r.ok);
        EXPECT_EQ (r.cap.out, last_lines (content.substr (start), n));
        // Offsets, not counts: where the file ends.
        EXPECT_EQ (r.read_pos, content.size ());
      }
}

TEST_F (FileLines, ACountOfZeroReadsNothingAndEndsAtTheEnd)
{
  Run r = last_lines_of ("a\nb\n", 0);
  EXPECT_TRUE (r.ok);
  EXPECT_EQ (r.cap.out, "");
  EXPECT_EQ (r.read_pos, 4u);
  EXPECT_EQ (r.offset, 4);
}

TEST_F (FileLines, NothingLeftAfterTheOffsetGoesToThePipeAlgorithm)
{
  struct Case
  {
    const char *what;
    std::string content;
    off_t start;
  };
  const std::vector<Case> cases = {
    {"an empty file", "", 0},
    {"offset at the end", "a\nb\n", 4},
    {"offset past the end", "a\nb\n", 50},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Run r = last_lines_of (c.content, 10, c.start);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, "");
      EXPECT_EQ (r.cap.err, "");
      // Nothing was read; the offset was put back where it was.
      EXPECT_EQ (r.read_pos, 0u);
      EXPECT_EQ (r.offset, c.start);
    }
}

TEST_F (FileLines, PresumedPipeReadsForwardsFromTheOffset)
{
  presume_input_pipe = true;
  const std::string content = sample_text (2 * block_size + 3);
  for (off_t start : {off_t (0), off_t (100)})
    {
      SCOPED_TRACE (start);
      Run r = last_lines_of (content, 3, start);
      EXPECT_TRUE (r.ok);
      EXPECT_EQ (r.cap.out, last_lines (content.substr (start), 3));
      // The pipe algorithm counts the bytes it consumed; the seek path
      // would have reported the end offset.
      EXPECT_EQ (r.read_pos, content.size () - start);
    }
}

TEST_F (FileLines, ScanReadErrorPrintsNothing)
{
  // A regular file whose reads fail.
  int fd = open ("/proc/self/mem", O_RDONLY);
  if (fd < 0)
    GTEST_SKIP () << "/proc/self/mem cannot be opened here";
  std::uintmax_t read_pos = 0;
  bool ok = true;
  Captured cap = capture_output (
    [&] {
      ok = file_lines ("mem", fd, 10, '\n', 0, 3 * block_size, &read_pos);
    });
  close (fd);
  EXPECT_FALSE (ok);
  EXPECT_EQ (cap.out, "");
  EXPECT_EQ (cap.err, "lorp: error reading 'mem': Input/output error\n");
}

TEST_F (FileLines, FstatFailureIsReported)
{
  // Far above anything the capture itself opens.
  const int fd = 900;
  ASSERT_LT (fcntl (fd, F_GETFD), 0);
  std::uintmax_t read_pos = 0;
  bool ok = true;
  Captured cap
    = capture_output ([&] { ok = lorp_lines ("x y", fd, 10, &read_pos); });
  EXPECT_FALSE (ok);
  EXPECT_EQ (cap.out, "");
  EXPECT_EQ (cap.err, "lorp: cannot fstat 'x y': Bad file descriptor\n");
}

}  // namespace
