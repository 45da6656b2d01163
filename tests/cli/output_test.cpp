// The initial output of the built program: every count form on files, pipes
// and redirected standard input, headers, failing operands, lost output and
// the cost of the last lines of a huge file.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "src/output/block.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/model.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

const std::size_t bs = lorp::block_size;

std::vector<Count>
counts ()
{
  const string b = std::to_string (bs);
  return {
    {{}, true, false, 10},
    {{"-n1"}, true, false, 1},
    {{"-n3"}, true, false, 3},
    {{"-n1000"}, true, false, 1000},
    {{"-c1"}, false, false, 1},
    {{"-c5"}, false, false, 5},
    {{"-c" + string (b)}, false, false, bs},
    {{"-c1000000"}, false, false, 1000000},
    {{"-n+0"}, true, true, 0},
    {{"-n+1"}, true, true, 1},
    {{"-n+2"}, true, true, 2},
    {{"-n+40"}, true, true, 40},
    {{"-n+100000"}, true, true, 100000},
    {{"-c+1"}, false, true, 1},
    {{"-c+6"}, false, true, 6},
    {{"-c+" + std::to_string (bs + 1)}, false, true, bs + 1},
    {{"-c+1000000"}, false, true, 1000000},
  };
}

struct Input
{
  const char *what;
  string data;
};

std::vector<Input>
inputs ()
{
  static const char odd[] = "a\0b\n\xff\xfe\n\xc3\x28\n\0\0\0\nlast \xe2\x82";
  return {
    {"NUL bytes and invalid UTF-8, unterminated",
     string (odd, sizeof odd - 1)},
    {"terminated text", sample_text (3000)},
    {"empty", ""},
    {"one byte short of a block", sample_text (bs - 1, true, 2)},
    {"exactly a block", sample_text (bs, false, 3)},
    {"one byte over a block", sample_text (bs + 1, true, 4)},
    {"two blocks and a byte", sample_text (2 * bs + 1, false, 5)},
    {"a last line longer than a block",
     "x\ny\n" + string (bs + 100, 'L') + "\n"},
  };
}

enum Source
{
  operand,
  piped,
  redirected,
  presumed_operand,
  presumed_redirected
};

const char *const source_names[]
  = {"file operand", "pipe", "redirected file",
     "file operand, ---presume-input-pipe",
     "redirected file, ---presume-input-pipe"};

Result
run_with (Source source, const Count &c, const string &path,
          const string &data)
{
  std::vector<string> args;
  if (source == presumed_operand || source == presumed_redirected)
    args.push_back ("---presume-input-pipe");
  args.insert (args.end (), c.args.begin (), c.args.end ());
  Run_options opts;
  switch (source)
    {
    case operand:
    case presumed_operand:
      args.push_back (path);
      break;
    case piped:
      opts.input = data;
      break;
    case redirected:
    case presumed_redirected:
      opts.stdin_file = path;
      break;
    }
  return run_lorp (args, opts);
}

class EveryCount : public ::testing::TestWithParam<Source>
{
};

TEST_P (EveryCount, OnEveryInput)
{
  const Source s = GetParam ();
  Temp_dir d;
  for (const Input &in : inputs ())
    {
      const string path = d.write ("f", in.data);
      for (const Count &c : counts ())
        {
          string args;
          for (const string &a : c.args)
            args += a + " ";
          SCOPED_TRACE (testing::Message () << in.what << "; " << args);
          Result r = run_with (s, c, path, in.data);
          EXPECT_EQ (r.status, 0);
          EXPECT_EQ (r.out, expected (c, in.data));
          EXPECT_EQ (r.err, "");
        }
    }
}

string
source_test_name (const ::testing::TestParamInfo<Source> &info)
{
  static const char *const names[]
    = {"FileOperand", "Pipe", "RedirectedFile", "PresumedPipeOperand",
       "PresumedPipeRedirected"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P (Output, EveryCount,
                          ::testing::Values (operand, piped, redirected,
                                             presumed_operand,
                                             presumed_redirected),
                          source_test_name);

TEST (Output, FromALineWhoseLastSkippedNewlineEndsABlock)
{
  Temp_dir d;
  string data = sample_text (bs - 1) + "\n" + sample_text (bs, false, 9);
  const int in_first_block = std::count (data.begin (), data.begin () + bs,
                                         '\n');
  const string path = d.write ("f", data);
  // +K with K - 1 = the newlines of the first block: output begins exactly
  // with the second block.
  const Count c{{"-n+" + std::to_string (in_first_block + 1)}, true, true,
                std::uintmax_t (in_first_block + 1)};
  ASSERT_EQ (expected (c, data), data.substr (bs));
  for (Source s : {operand, piped, redirected})
    {
      SCOPED_TRACE (source_names[s]);
      Result r = run_with (s, c, path, data);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, data.substr (bs));
    }
}

TEST (Output, RedirectedInputStartsAtItsOffset)
{
  Temp_dir d;
  const string data = sample_text (2 * bs + 300, false);
  const string path = d.write ("f", data);
  const string rest = data.substr (100);
  for (const Count &c : counts ())
    for (bool presume : {false, true})
      {
        string args;
        for (const string &a : c.args)
          args += a + " ";
        SCOPED_TRACE (testing::Message () << args << (presume ? "presumed" : ""));
        std::vector<string> argv = c.args;
        if (presume)
          argv.insert (argv.begin (), "---presume-input-pipe");
        Run_options opts;
        opts.stdin_file = path;
        // The shell's ( read 100 bytes; exec lorp ) < file.
        opts.in_child = [] {
          if (lseek (STDIN_FILENO, 100, SEEK_SET) != 100)
            _exit (125);
        };
        Result r = run_lorp (argv, opts);
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.out, expected (c, rest));
        EXPECT_EQ (r.err, "");
      }
}

TEST (Output, RedirectedInputAlreadyAtItsEnd)
{
  Temp_dir d;
  const string path = d.write ("f", "a\nb\nc\n");
  for (const std::vector<string> &args :
       {std::vector<string>{}, {"-c2"}, {"-n+1"}, {"-c+2"}})
    {
      Run_options opts;
      opts.stdin_file = path;
      opts.in_child = [] { (void) lseek (STDIN_FILENO, 0, SEEK_END); };
      Result r = run_lorp (args, opts);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.err, "");
    }
}

TEST (Output, Headers)
{
  Temp_dir d;
  d.write ("a", "a1\na2\n");
  d.write ("b", "b1\n");
  d.write ("u", "no newline");
  struct Case
  {
    std::vector<string> args;
    std::optional<string> input;
    string expected_out;
  };
  const std::vector<Case> cases = {
    {{"a", "b"}, {}, "==> a <==\na1\na2\n\n==> b <==\nb1\n"},
    // The newline before a header follows the last byte directly.
    {{"u", "b"}, {}, "==> u <==\nno newline\n==> b <==\nb1\n"},
    {{"-n", "1", "a", "a"}, {}, "==> a <==\na2\n\n==> a <==\na2\n"},
    {{"-v", "a"}, {}, "==> a <==\na1\na2\n"},
    {{"-q", "a", "b"}, {}, "a1\na2\nb1\n"},
    {{"a"}, {}, "a1\na2\n"},
    {{"-v"}, "in\n", "==> standard input <==\nin\n"},
    {{"a", "-"}, "in\n", "==> a <==\na1\na2\n\n==> standard input <==\nin\n"},
    {{"-c", "+2", "-", "b"}, "input", "==> standard input <==\nnput\n==> b "
                                      "<==\n1\n"},
  };
  for (const Case &c : cases)
    {
      string args;
      for (const string &a : c.args)
        args += a + " ";
      SCOPED_TRACE (args);
      Run_options opts;
      opts.cwd = d.path ();
      opts.input = c.input;
      Result r = run_lorp (c.args, opts);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, c.expected_out);
      EXPECT_EQ (r.err, "");
    }
}

TEST (Output, FailingOperandsAreReportedAndTheOthersShown)
{
  Temp_dir d;
  d.write ("b", "b1\nb2\n");
  mkdir (d.file ("dir").c_str (), 0755);
  const string no_such = diag ("cannot open " + q ("missing")
                               + " for reading: No such file or directory");
  const string is_dir = diag ("error reading " + q ("dir")
                              + ": Is a directory");
  struct Case
  {
    std::vector<string> args;
    string expected_out;
    string expected_err;
  };
  const std::vector<Case> cases = {
    // No header for an operand that cannot be opened: the next header is
    // the first.
    {{"missing", "b"}, "==> b <==\nb1\nb2\n", no_such},
    {{"b", "missing", "b"}, "==> b <==\nb1\nb2\n\n==> b <==\nb1\nb2\n",
     no_such},
    {{"missing"}, "", no_such},
    {{"dir"}, "", is_dir},
    {{"-c", "3", "dir"}, "", is_dir},
    {{"-n", "+2", "dir"}, "", is_dir},
    {{"-c", "+2", "dir"}, "", is_dir},
    // A directory is opened, so its header stands before the report.
    {{"dir", "b"}, "==> dir <==\n\n==> b <==\nb1\nb2\n", is_dir},
    // With nothing to skip, an unreadable operand is still only reported:
    // the next operand is shown.
    {{"-n", "+1", "dir", "b"}, "==> dir <==\n\n==> b <==\nb1\nb2\n", is_dir},
    {{"-c", "+0", "dir", "b"}, "==> dir <==\n\n==> b <==\nb1\nb2\n", is_dir},
    {{"-c", "+1", "dir"}, "", is_dir},
  };
  for (const Case &c : cases)
    {
      string args;
      for (const string &a : c.args)
        args += a + " ";
      SCOPED_TRACE (args);
      Run_options opts;
      opts.cwd = d.path ();
      Result r = run_lorp (c.args, opts);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.out, c.expected_out);
      EXPECT_EQ (r.err, c.expected_err);
    }
}

TEST (Output, StandardInputQuotedInDiagnostics)
{
  Temp_dir d;
  mkdir (d.file ("dir").c_str (), 0755);
  Run_options opts;
  opts.stdin_file = d.file ("dir");
  Result r = run_lorp ({}, opts);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err,
             diag ("error reading " + q ("standard input")
                   + ": Is a directory"));
}

TEST (Output, NamesAreQuotedForTheLocale)
{
  Temp_dir d;
  mkdir (d.file ("dir").c_str (), 0755);
  struct Case
  {
    const char *locale;
    const char *left;
    const char *right;
  };
  const std::vector<Case> cases = {
    {"C", "'", "'"},
    {"C.UTF-8", "\xe2\x80\x98", "\xe2\x80\x99"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.locale);
      const string l = c.left, r = c.right;
      Run_options opts;
      opts.cwd = d.path ();
      opts.env["LC_ALL"] = c.locale;
      opts.input = "";
      Result res = run_lorp ({"missing", "dir", "-"}, opts);
      EXPECT_EQ (res.status, 1);
      EXPECT_EQ (res.err,
                 diag ("cannot open " + l + "missing" + r
                       + " for reading: No such file or directory")
                   + diag ("error reading " + l + "dir" + r
                           + ": Is a directory"));
      EXPECT_EQ (res.out,
                 "==> dir <==\n\n==> standard input <==\n");
    }
}

TEST (Output, LostOutputOnAFullDevice)
{
  if (access ("/dev/full", W_OK) != 0)
    GTEST_SKIP () << "no /dev/full here";
  Temp_dir d;
  const string small = d.write ("small", "a\nb\nc\n");
  const string big = d.write ("big", sample_text (4 * bs));
  const string huge = d.write ("huge", "");
  ASSERT_EQ (truncate (huge.c_str (), off_t (1) << 30), 0);
  const string b = std::to_string (bs);
  const string lost_at_flush = diag ("write error: No space left on device");
  struct Case
  {
    const char *what;
    std::vector<string> args;
    string expected_err;
  };
  // Which line appears follows from fwrite's counts and the exit-time
  // check: stdio's buffer for /dev/full is smaller than a block.
  const std::vector<Case> cases = {
    // Everything fits in the stream's buffer: the loss is found by the
    // final flush, with the system's text.
    {"output smaller than the stream's buffer", {"-n", "2", small},
     lost_at_flush},
    {"two small operands", {small, small}, lost_at_flush},
    // The first block written stores nothing: fwrite returns 0 and the
    // write is reported at once.  The loss is reported once: the
    // exit-time check finds nothing more lost.
    {"a first write of a block", {"-c", b, big}, lost_at_flush},
    {"a first write of a block, from a pipe algorithm",
     {"---presume-input-pipe", "-c", b, big}, lost_at_flush},
    // With a header in the buffer, the block is stored in part: a short
    // count is fatal as well.
    {"a header, then a block", {"-v", "-c", b, big}, lost_at_flush},
    // Not one block more is read once the output is lost.
    {"a header, then a copy of a huge file", {"-v", "-c", "+1", huge},
     lost_at_flush},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Run_options opts;
      opts.stdout_file = "/dev/full";
      Result r = run_lorp (c.args, opts);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, c.expected_err);
    }
}

// Standard output is a pipe whose reader takes a little and leaves, with
// SIGPIPE ignored (as many services and language runtimes leave it): the
// first write that fails ends the run, however much input is left.
TEST (Output, EndlessInputIntoAReaderThatLeaves)
{
  struct Case
  {
    std::vector<string> args;
    bool endless_pipe_on_stdin;
  };
  const std::vector<Case> cases = {
    {{"-c", "+1", "/dev/zero"}, false},
    {{"-n", "+1", "/dev/zero"}, false},
    {{"-c", "+1", "-"}, true},
    {{"-n", "+1", "-"}, true},
    {{"-n", "+3", "-"}, true},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " " + c.args[1] + " " + c.args[2]);
      Run_options opts;
      opts.timeout = std::chrono::seconds (20);
      opts.in_child = [endless = c.endless_pipe_on_stdin] {
        if (endless)
          {
            int in[2];
            if (pipe (in) != 0)
              _exit (126);
            if (fork () == 0)
              {
                close (in[0]);
                string lines;
                while (lines.size () < bs)
                  lines += "y\n";
                while (write (in[1], lines.data (), lines.size ()) > 0)
                  ;
                _exit (0);
              }
            dup2 (in[0], 0);
            close (in[0]);
            close (in[1]);
          }
        int out[2];
        if (pipe (out) != 0)
          _exit (126);
        if (fork () == 0)
          {
            close (out[1]);
            char buf[4096];
            std::size_t got = 0;
            ssize_t n;
            while (got < 100000 && (n = read (out[0], buf, sizeof buf)) > 0)
              got += n;
            _exit (0);
          }
        dup2 (out[1], 1);
        close (out[0]);
        close (out[1]);
        signal (SIGPIPE, SIG_IGN);
      };
      const Result r = run_lorp (c.args, opts);
      EXPECT_FALSE (r.timed_out);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, diag ("write error: Broken pipe"));
    }
}

TEST (Output, LastLinesOfAHugeSparseFileComeBackAtOnce)
{
  Temp_dir d;
  const string path = d.file ("sparse");
  const off_t size = off_t (64) << 30;
  string tail;
  for (int i = 1; i <= 20; i++)
    tail += "line " + std::to_string (i) + "\n";
  if (!write_sparse_file (path, size, tail))
    GTEST_SKIP () << "cannot make a 64 GiB sparse file here";

  struct Case
  {
    std::vector<string> args;
    string expected_out;
  };
  const std::vector<Case> cases = {
    {{path}, last_lines (tail, 10)},
    {{"-n", "3", path}, "line 18\nline 19\nline 20\n"},
    {{"-c", "9", path}, "\nline 20\n"},
    // Offsets past 4 GiB from the start, and one past the end.
    {{"-c", "+" + std::to_string (size - 8), path}, "\nline 20\n"},
    {{"-c", "+64G", path}, "\n"},
    {{"-c", "+1T", path}, ""},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (::testing::PrintToString (c.args));
      // Only a bound against a hang: that the end is reached by a seek is
      // shown by the count of reads in the fault tests.
      Run_options opts;
      opts.timeout = std::chrono::seconds (60);
      Result r = run_lorp (c.args, opts);
      EXPECT_FALSE (r.timed_out);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, c.expected_out);
    }
}

}  // namespace

// A start offset that the file system cannot seek to (beyond its largest
// file, ext4 here) lies beyond every file there: nothing to print, success,
// and the next operand is still shown.
TEST (Output, StartOffsetBeyondTheLargestFileSize)
{
  Temp_dir d;
  const string a = d.write ("a", "a1\na2\n");
  const string b = d.write ("b", "b1\n");
  for (const char *k : {"+17592186044416", "+9223372036854775807",
                        "+9223372036854775808"})
    {
      SCOPED_TRACE (k);
      Result r = run_lorp ({"-q", "-c", k, a, b});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.err, "");
    }
}
