// Failures of the initial output that ordinary files cannot produce: read,
// seek, status, close and open errors, interrupted reads, memory running
// out, lost standard output.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "src/output/block.hpp"
#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace lorp_test;
using namespace lorp_fault;
using lorp::block_size;

// Every allocation of a read buffer or more fails.  after=fstat: the C++
// runtime makes a large allocation of its own before main.
const std::string no_block_buffer
    = "malloc:minsize=" + std::to_string (block_size) + ",after=fstat";

class OutputFault : public ::testing::Test
{
protected:
  Temp_dir dir;
  // A spans three blocks and a bit: 250 lines of 100 bytes.
  const std::string a_data = numbered_lines (250, 100, "a");
  // B is small and has many short lines.
  const std::string b_data = numbered_lines (300, 10, "b");
  const std::string a = dir.write ("a", a_data);
  const std::string b = dir.write ("b", b_data);

  // Two operands with headers, the first one printing nothing.
  std::string
  only_b (const std::string &first_name, const std::string &b_out) const
  {
    return header (first_name, true) + header (b, false) + b_out;
  }
};

TEST_F (OutputFault, FileSizesAreWhatTheCasesAssume)
{
  // A ends in its fourth block; line 51 of A, at 5000, is in its first.
  ASSERT_GT (a_data.size (), 3 * block_size);
  ASSERT_LT (a_data.size (), 4 * block_size);
  ASSERT_LT (5000u, block_size);
  // The sizes a shrinking A is cut to: in its third block, and in its second.
  ASSERT_LT (2 * block_size, 20000u);
  ASSERT_LT (24000u, 3 * block_size);
  ASSERT_LT (block_size, 10000u);
  ASSERT_LT (10000u, 2 * block_size);
  ASSERT_EQ (a_data.size (), 25000u);
  ASSERT_EQ (b_data.size (), 3000u);
}

// A read error before any data of the operand was written: nothing of it
// is printed, the next operand is, and the status is 1.
TEST_F (OutputFault, ReadErrorPrintsNothingForTheOperand)
{
  struct Case
  {
    std::string what;
    std::vector<std::string> args;
    std::string rule;
    std::string b_out;
  };
  const std::vector<Case> cases = {
    {"backward scan, first block", {"-n", "3", a, b},
     "read:path=" + a + ",nth=1", last_lines (b_data, 3)},
    {"backward scan, an earlier block", {"-n", "200", a, b},
     "read:path=" + a + ",nth=2", last_lines (b_data, 200)},
    {"pipe_lines after data", {"---presume-input-pipe", "-n", "3", a, b},
     "read:path=" + a + ",nth=2", last_lines (b_data, 3)},
    {"pipe_bytes after data", {"---presume-input-pipe", "-c", "5", a, b},
     "read:path=" + a + ",nth=3", last_bytes (b_data, 5)},
    {"start_lines", {"-n", "+200", a, b}, "read:path=" + a + ",nth=2",
     from_line (b_data, 200)},
    {"start_bytes", {"---presume-input-pipe", "-c", "+20000", a, b},
     "read:path=" + a + ",nth=2", from_byte (b_data, 20000)},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      Result r = run_lorp (c.args, with_faults (c.rule));
      EXPECT_TRUE (same (r.out, only_b (a, c.b_out)));
      EXPECT_EQ (r.err, diag ("error reading '" + a + "': " + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }
}

TEST_F (OutputFault, ReadErrorOnAStandardInputPipe)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string b_out;
  };
  const std::vector<Case> cases = {
    {{"-n", "3", "-", b}, last_lines (b_data, 3)},
    {{"-c", "7", "-", b}, last_bytes (b_data, 7)},
    {{"-n", "+290", "-", b}, from_line (b_data, 290)},
    {{"-c", "+20000", "-", b}, from_byte (b_data, 20000)},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " " + c.args[1]);
      Run_options opts;
      opts.input = a_data + a_data;
      Result r = run_lorp (c.args, with_faults ("read:fd=0,nth=2", opts));
      EXPECT_TRUE (same (r.out, only_b ("standard input", c.b_out)));
      EXPECT_EQ (r.err, diag ("error reading 'standard input': " + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }
}

// Once data of the operand has been written, a read error in the copy is
// fatal: what was written stays, nothing after it comes.
TEST_F (OutputFault, ReadErrorInDumpRemainderIsFatal)
{
  struct Case
  {
    std::string what;
    std::vector<std::string> args;
    std::string rule;
    std::string a_out;
  };
  // -n 200: the scan reads A's fourth, third, second and first block,
  // writes the part of the first one after offset 5000, and the copy's
  // first read, of the second block, fails.
  const std::vector<Case> cases = {
    {"after the backward scan", {"-n", "200", a, b},
     "read:path=" + a + ",nth=5", a_data.substr (5000, block_size - 5000)},
    {"after a seek from the start", {"-c", "+2", a, b},
     "read:path=" + a + ",nth=2", a_data.substr (1, block_size)},
    {"after start_lines", {"-n", "+2", a, b}, "read:path=" + a + ",nth=2",
     a_data.substr (100, block_size - 100)},
    {"the last bytes", {"-c", "20000", a, b}, "read:path=" + a + ",nth=2",
     a_data.substr (5000, block_size)},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      Result r = run_lorp (c.args, with_faults (c.rule));
      EXPECT_TRUE (same (r.out, header (a, true) + c.a_out));
      EXPECT_EQ (r.err, diag ("error reading '" + a + "': " + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }
}

// A read that would block in the initial output is waited out, in every
// reader: the input is not over, and nothing of it is lost.  (The follow
// loop's copy, which takes EAGAIN for "nothing now", is another entry.)
TEST_F (OutputFault, EagainInTheInitialOutputIsWaitedOut)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {{"-c", "+2"}, from_byte (a_data, 2)},
    {{"-c", "+1"}, a_data},
    {{"-n", "+200"}, from_line (a_data, 200)},
    {{"-n", "200"}, last_lines (a_data, 200)},
    {{"-c", "20000"}, last_bytes (a_data, 20000)},
    {{"---presume-input-pipe", "-n", "200"}, last_lines (a_data, 200)},
    {{"---presume-input-pipe", "-c", "20000"}, last_bytes (a_data, 20000)},
    {{"---presume-input-pipe", "-c", "+20000"}, from_byte (a_data, 20000)},
  };
  for (const Case &c : cases)
    for (const std::string nth : {"1", "2"})
      {
        std::vector<std::string> args = c.args;
        args.push_back (a);
        SCOPED_TRACE (args[args.size () - 3] + " " + args[args.size () - 2]
                      + ", read " + nth);
        const std::string log = dir.file ("log");
        unlink (log.c_str ());
        Result r = run_lorp (
            args, with_faults ("read:path=" + a + ",nth=" + nth
                                   + ",errno=EAGAIN",
                               {}, log));
        EXPECT_TRUE (same (r.out, c.expected));
        EXPECT_EQ (r.err, "");
        EXPECT_EQ (r.status, 0);
        EXPECT_TRUE (fault_fired (log));
      }
}

// Every read interrupted once before it succeeds: no visible effect.
TEST_F (OutputFault, InterruptedReadsAreRepeated)
{
  struct Case
  {
    std::vector<std::string> args;
    bool from_stdin;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {{"-n", "3"}, false, last_lines (a_data, 3)},
    {{"-n", "200"}, false, last_lines (a_data, 200)},
    {{"-n", "1000"}, false, a_data},
    {{"-c", "20000"}, false, last_bytes (a_data, 20000)},
    {{"-n", "+200"}, false, from_line (a_data, 200)},
    {{"-c", "+20000"}, false, from_byte (a_data, 20000)},
    {{"---presume-input-pipe", "-n", "200"}, false, last_lines (a_data, 200)},
    {{"---presume-input-pipe", "-c", "+20000"}, false,
     from_byte (a_data, 20000)},
    {{"-n", "200"}, true, last_lines (a_data, 200)},
    {{"-c", "20000"}, true, last_bytes (a_data, 20000)},
    {{"-n", "+200"}, true, from_line (a_data, 200)},
    {{"-c", "+20000"}, true, from_byte (a_data, 20000)},
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args = c.args;
      Run_options opts;
      if (c.from_stdin)
        opts.input = a_data;
      // An explicit "-" keeps a lone -c from being read as an obsolete
      // option.
      args.push_back (c.from_stdin ? "-" : a);
      SCOPED_TRACE (args[args.size () - 3] + " " + args[args.size () - 2]
                    + (c.from_stdin ? " stdin" : ""));
      const std::string log = dir.file ("log");
      unlink (log.c_str ());
      Result r = run_lorp (args, with_faults ("read:errno=EINTR,every=2",
                                              opts, log));
      EXPECT_TRUE (same (r.out, c.expected));
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
      EXPECT_TRUE (fault_fired (log));
    }
}

TEST_F (OutputFault, NoMemoryForPipeBuffers)
{
  for (const std::string count : {"-n", "-c"})
    {
      SCOPED_TRACE (count);
      Run_options opts;
      opts.input = a_data;
      Result r = run_lorp (
          {count, "3", "-"},
          with_faults (no_block_buffer + ",nth=1", opts));
      EXPECT_TRUE (same (r.out, ""));
      EXPECT_EQ (r.err, diag ("memory exhausted"));
      EXPECT_EQ (r.status, 1);
    }
}

// A byte count beyond the largest offset means all of a regular file from
// where reading began: it is copied, and no buffer is allocated to keep
// it (a failing allocation of one would end the run).
TEST_F (OutputFault, ByteCountBeyondAnyOffsetKeepsNothingInMemory)
{
  for (const std::string count :
       {"9223372036854775808", "18446744073709551614", "18446744073709551615"})
    for (const off_t offset : {off_t (-1), off_t (100)})
      {
        SCOPED_TRACE (count + (offset < 0 ? "" : " from offset 100"));
        Run_options opts;
        if (offset >= 0)
          {
            opts.stdin_file = a;
            opts.in_child = [offset] {
              if (lseek (0, offset, SEEK_SET) != offset)
                _exit (126);
            };
          }
        Result r = run_lorp (
            {"-c", count, offset < 0 ? a : "-"},
            with_faults (no_block_buffer, opts));
        EXPECT_TRUE (same (r.out, a_data.substr (offset < 0 ? 0 : offset)));
        EXPECT_EQ (r.err, "");
        EXPECT_EQ (r.status, 0);
      }
}

TEST_F (OutputFault, FailedCloseWhenNotFollowing)
{
  Result r = run_lorp ({"-n", "3", a, b},
                       with_faults ("close:path=" + a + ",errno=EIO"));
  EXPECT_TRUE (same (r.out, header (a, true) + last_lines (a_data, 3)
                      + header (b, false) + last_lines (b_data, 3)));
  EXPECT_EQ (r.err, diag ("error reading '" + a + "': " + sys (EIO)));
  EXPECT_EQ (r.status, 1);
}

// The three seek messages name the requested offset in decimal; a failed
// seek is fatal, so the second operand is never printed.
TEST_F (OutputFault, FailedSeeks)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string rule;
    std::string message;
  };
  const std::string on_a = "lseek:path=" + a + ",";
  const std::vector<Case> cases = {
    // The backward scan starts with the partial block at 25000 - 424.
    {{"-n", "3", a, b}, on_a + "whence=SEEK_SET,nth=1",
     a + ": cannot seek to offset 24576"},
    {{"-c", "+101", a, b}, on_a + "whence=SEEK_CUR,nth=1",
     a + ": cannot seek to relative offset 100"},
    {{"-c", "100", a, b}, on_a + "whence=SEEK_CUR,nth=1",
     a + ": cannot seek to relative offset 0"},
    {{"-c", "100", a, b}, on_a + "whence=SEEK_END,nth=2",
     a + ": cannot seek to end-relative offset -100"},
    {{"-c", "30000", a, b}, on_a + "whence=SEEK_SET,nth=1",
     a + ": cannot seek to offset 0"},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.rule);
      Result r = run_lorp (c.args, with_faults (c.rule + ",errno=EIO"));
      EXPECT_TRUE (same (r.out, header (a, true)));
      EXPECT_EQ (r.err, diag (c.message + ": " + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }
}

// A regular file that refuses the seek to its end is read as a stream
// from where reading began, whatever the reason it gives.
TEST_F (OutputFault, RefusedSeekToTheEndReadsAStream)
{
  for (const std::string e : {"EINVAL", "ESPIPE", "EIO"})
    for (const std::string count : {"5", "100", "30000"})
      {
        SCOPED_TRACE (e + " -c " + count);
        Result r = run_lorp ({"-c", count, a},
                             with_faults ("lseek:path=" + a
                                          + ",whence=SEEK_END,nth=1,errno="
                                          + e));
        EXPECT_TRUE (same (r.out, last_bytes (a_data, std::stoul (count))));
        EXPECT_EQ (r.err, "");
        EXPECT_EQ (r.status, 0);
      }
}

// Another process shrinks the file between two of lorp's seeks: the
// output is the last K of what the file holds then, and never bytes from
// before where reading began.
TEST_F (OutputFault, FileThatShrinksBetweenTwoSeeks)
{
  struct Case
  {
    std::string what;
    std::vector<std::string> args;
    std::string truncation;
    off_t stdin_offset;  // -1: the file is the operand
    std::string expected;
  };
  const std::vector<Case> cases = {
    // -c: the seek to the end, then the seek back from it.
    {"shorter than the count", {"-c", "5"}, "whence=SEEK_END,nth=2,size=3",
     -1, a_data.substr (0, 3)},
    {"emptied", {"-c", "100"}, "whence=SEEK_END,nth=2,size=0", -1, ""},
    {"longer than the count", {"-c", "100"},
     "whence=SEEK_END,nth=2,size=150", -1, a_data.substr (50, 100)},
    {"to little more than the offset reading began at", {"-c", "100"},
     "whence=SEEK_END,nth=2,size=120", 50, a_data.substr (50, 70)},
    // -n 200: the scan seeks to A's fourth, third, second and first block.
    {"before the scan's first block", {"-n", "200"},
     "whence=SEEK_SET,nth=1,size=24000", -1, a_data.substr (4000, 20000)},
    {"into an earlier block", {"-n", "200"},
     "whence=SEEK_SET,nth=2,size=20000", -1, a_data.substr (0, 20000)},
    {"to before an earlier block", {"-n", "200"},
     "whence=SEEK_SET,nth=2,size=10000", -1, a_data.substr (0, 10000)},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      const std::string f = dir.write ("shrinking", a_data);
      std::vector<std::string> args = c.args;
      Run_options opts;
      opts.env["LORP_FAULT_TRUNCATE"] = c.truncation;
      if (c.stdin_offset < 0)
        args.push_back (f);
      else
        {
          args.push_back ("-");
          opts.stdin_file = f;
          opts.in_child = [offset = c.stdin_offset] {
            if (lseek (0, offset, SEEK_SET) != offset)
              _exit (126);
          };
        }
      const std::string log = dir.file ("log");
      unlink (log.c_str ());
      Result r = run_lorp (args, with_faults ("", opts, log));
      EXPECT_TRUE (same (r.out, c.expected));
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (log_lines (log, {"truncate", "-> 0"}).size (), 1u);
    }
}

// The last lines or bytes of a huge sparse file are reached by a seek: the
// file (descriptor 3) is read in one block at most, and once more to find
// its end, never through its 64 GiB of holes.
TEST_F (OutputFault, HugeSparseFileIsReadOnlyAtItsEnd)
{
  const std::string path = dir.file ("sparse");
  const off_t size = off_t (64) << 30;
  std::string tail;
  for (int i = 1; i <= 20; i++)
    tail += "line " + std::to_string (i) + "\n";
  if (!write_sparse_file (path, size, tail))
    GTEST_SKIP () << "cannot make a 64 GiB sparse file here";

  struct Case
  {
    std::vector<std::string> args;
    std::string expected_out;
    std::uintmax_t bytes_read;
  };
  const std::vector<Case> cases = {
    {{path}, last_lines (tail, 10), block_size},
    {{"-n", "3", path}, last_lines (tail, 3), block_size},
    {{"-c", "9", path}, last_bytes (tail, 9), 9},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args[0]);
      const std::string log = dir.file ("log");
      unlink (log.c_str ());
      Result r = run_lorp (c.args, with_faults ("", {}, log));
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, c.expected_out);
      const auto reads = log_lines (log, {"read#", "fd=3 "});
      EXPECT_EQ (reads.size (), 2u);
      std::uintmax_t bytes_read = 0;
      for (const std::string &line : reads)
        bytes_read += std::stoull (line.substr (line.rfind ("-> ") + 3));
      EXPECT_EQ (bytes_read, c.bytes_read);
    }
}

// A relative seek refused with EINVAL (an offset beyond what the file
// system supports) skips by reading instead, with the same output.
TEST_F (OutputFault, RefusedStartOffsetIsSkippedByReading)
{
  Result r = run_lorp ({"-c", "+101", a},
                       with_faults ("lseek:path=" + a
                                    + ",whence=SEEK_CUR,nth=1,errno=EINVAL"));
  EXPECT_TRUE (same (r.out, a_data.substr (100)));
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
}

// The probing seeks of the line algorithm only choose the path: when they
// fail, the file is read as a stream, with the same result.
TEST_F (OutputFault, FailedProbingSeekFallsBackToReading)
{
  for (const std::string whence : {"SEEK_CUR", "SEEK_END"})
    {
      SCOPED_TRACE (whence);
      Result r = run_lorp (
          {"-n", "3", a},
          with_faults ("lseek:path=" + a + ",nth=1,errno=ESPIPE,whence="
                       + whence));
      EXPECT_TRUE (same (r.out, last_lines (a_data, 3)));
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
    }
}

TEST_F (OutputFault, FailedFstatBeforeTheOutput)
{
  for (const std::string count : {"-n", "-c"})
    {
      SCOPED_TRACE (count);
      Result r = run_lorp ({count, "3", a, b},
                           with_faults ("fstat:path=" + a + ",nth=1"));
      EXPECT_TRUE (same (r.out, only_b (a, count == "-n" ? last_lines (b_data, 3)
                                                  : last_bytes (b_data, 3))));
      EXPECT_EQ (r.err, diag ("cannot fstat '" + a + "': " + sys (EIO)));
      EXPECT_EQ (r.status, 1);
    }
}

TEST_F (OutputFault, FailedOpen)
{
  for (int e : {EACCES, EMFILE, EIO})
    {
      SCOPED_TRACE (e);
      Result r = run_lorp ({"-n", "3", a, b},
                           with_faults ("open:path=" + a + ",errno="
                                        + std::to_string (e)));
      EXPECT_TRUE (same (r.out, header (b, true) + last_lines (b_data, 3)));
      EXPECT_EQ (r.err,
                 diag ("cannot open '" + a + "' for reading: " + sys (e)));
      EXPECT_EQ (r.status, 1);
    }
}

// strerror without a text for the number: the catalogue's replacement.
TEST_F (OutputFault, UnknownSystemError)
{
  Result r = run_lorp ({a},
                       with_faults ("open:path=" + a + ";strerror:nth=1"));
  EXPECT_TRUE (same (r.out, ""));
  EXPECT_EQ (r.err, diag ("cannot open '" + a
                          + "' for reading: Unknown system error"));
  EXPECT_EQ (r.status, 1);
}

// Nothing at all stored by fwrite: fatal at once, in every algorithm.
TEST_F (OutputFault, NothingWrittenIsFatal)
{
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{
           {"-n", "3", a, b},
           {"-c", "3", a, b},
           {"-n", "+3", a, b},
           {"---presume-input-pipe", "-n", "3", a, b},
           {"---presume-input-pipe", "-c", "3", a, b},
           {"---presume-input-pipe", "-c", "+3", a, b}})
    {
      SCOPED_TRACE (args[args.size () - 4] + " " + args[args.size () - 3]);
      Result r = run_lorp (args, with_faults ("fwrite:nth=1,errno=ENOSPC"));
      EXPECT_TRUE (same (r.out, header (a, true)));
      EXPECT_EQ (r.err, diag ("write error: " + sys (ENOSPC)));
      EXPECT_EQ (r.status, 1);
    }
}

TEST_F (OutputFault, FailedCloseOfStandardInputAtTheEnd)
{
  Run_options opts;
  opts.input = b_data;
  Result r = run_lorp ({"-n", "3"}, with_faults ("close:fd=0,errno=EIO", opts));
  EXPECT_TRUE (same (r.out, last_lines (b_data, 3)));
  EXPECT_EQ (r.err, diag ("-: " + sys (EIO)));
  EXPECT_EQ (r.status, 1);
}

// Lost output, found at exit: a full device, a pipe whose reader is gone.
class LostOutput : public OutputFault
{
};

TEST_F (LostOutput, FullDevice)
{
  Run_options opts;
  opts.stdout_file = "/dev/full";
  Result r = run_lorp ({"-n", "3", a}, opts);
  EXPECT_EQ (r.err, diag ("write error: " + sys (ENOSPC)));
  EXPECT_EQ (r.status, 1);
}

TEST_F (LostOutput, FullDeviceAfterAFailedOperand)
{
  Run_options opts;
  opts.stdout_file = "/dev/full";
  Result r = run_lorp ({"-n", "3", dir.file ("missing"), b}, opts);
  EXPECT_EQ (r.err, diag ("cannot open '" + dir.file ("missing")
                          + "' for reading: " + sys (ENOENT))
                      + diag ("write error: " + sys (ENOSPC)));
  EXPECT_EQ (r.status, 1);
}

// Nothing was to be written: a full device is no failure.
TEST_F (LostOutput, NothingToWrite)
{
  Run_options opts;
  opts.stdout_file = "/dev/full";
  const std::string empty = dir.write ("empty", "");
  Result r = run_lorp ({empty}, opts);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
}

TEST_F (LostOutput, ReaderOfThePipeIsGone)
{
  Run_options opts;
  // Standard output becomes a pipe without a reader; with SIGPIPE ignored
  // the writes fail with EPIPE instead of killing the process.
  opts.in_child = [] {
    int p[2];
    if (pipe (p) != 0)
      _exit (126);
    dup2 (p[1], 1);
    close (p[0]);
    close (p[1]);
    signal (SIGPIPE, SIG_IGN);
  };
  Result r = run_lorp ({"-n", "3", a}, opts);
  EXPECT_EQ (r.err, diag ("write error: " + sys (EPIPE)));
  EXPECT_EQ (r.status, 1);
}

// Standard error that cannot take the diagnostics: the status turns to 1
// for a run that would otherwise succeed.
TEST_F (LostOutput, StandardErrorCannotBeWritten)
{
  Result plain = run_lorp ({"--retry", b});
  ASSERT_EQ (plain.status, 0);
  ASSERT_NE (plain.err, "");

  Run_options opts;
  opts.in_child = [] {
    int fd = open ("/dev/full", O_WRONLY);
    if (fd < 0)
      _exit (126);
    dup2 (fd, 2);
    close (fd);
  };
  Result r = run_lorp ({"--retry", b}, opts);
  EXPECT_TRUE (same (r.out, plain.out));
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 1);
}

}  // namespace
