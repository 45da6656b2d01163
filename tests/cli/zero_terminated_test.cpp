// -z, --zero-terminated: records that end with NUL and may hold newlines,
// from files, pipes and FIFOs, with headers that still end with newlines,
// and followed as they grow.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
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

// Input sizes below are multiples of lorp's own block size, so that the data keeps crossing block
// boundaries if that constant changes.
const std::size_t bs = lorp::block_size;

// A string that may hold NUL bytes, from a literal.
template <std::size_t N>
string
bytes (const char (&s)[N])
{
  // N counts the NUL that the compiler appends, so N - 1 drops just that one: bytes ("a\0") is two
  // bytes long. In such a literal no digit from 0 to 7 may directly follow \0, since it would be
  // read as part of the octal escape.
  return string (s, N - 1);
}

const std::vector<Count> &
counts ()
{
  // Each row states one count twice, as arguments for lorp and as figures for the model (lines or
  // bytes, from the start or not, K), and the two must agree. The empty argument list is the
  // default count of 10.
  static const std::vector<Count> all = {
    {{}, true, false, 10},
    {{"-n", "1"}, true, false, 1},
    {{"-n", "3"}, true, false, 3},
    {{"-n", "1000"}, true, false, 1000},
    {{"-n", "+1"}, true, true, 1},
    {{"-n", "+2"}, true, true, 2},
    {{"-n", "+4"}, true, true, 4},
    {{"-n", "+100000"}, true, true, 100000},
    {{"-c", "5"}, false, false, 5},
    {{"-c", "+3"}, false, true, 3},
  };
  return all;
}

struct Input
{
  const char *what;
  string data;
};

std::vector<Input>
inputs ()
{
  // Newline-ended lines holding NUL bytes, turned into NUL-ended records
  // holding newlines.
  const string many = swap_line_ends (sample_text (3 * bs + 17, true, 6));
  const string many_open
      = swap_line_ends (sample_text (3 * bs + 17, false, 7));
  // The long record has bs + 100 letters and a newline between two NULs, so it cannot fit in one
  // block. The last row holds no NUL at all: its 2 * bs + 1 newlines are a single unterminated
  // record, which -n 1 shows whole and -n +2 skips whole.
  return {
    {"no records", ""},
    {"one record", bytes ("only\0")},
    {"one record without its NUL", "only"},
    {"a few records holding newlines", bytes ("a\nb\0\nc\0d\n\n\0")},
    {"a few, the last without its NUL", bytes ("a\0b\nc\0d\ne")},
    {"many records across the block size", many},
    {"many records, the last without its NUL", many_open},
    {"a record longer than a block",
     bytes ("x\0") + string (bs + 100, 'L') + "\n" + bytes ("\0y\0")},
    {"newlines only: one record", string (2 * bs + 1, '\n')},
  };
}

// lorp with args and a FIFO as its last operand, into which data is written.
Result
run_on_fifo (std::vector<string> args, const string &data)
{
  Temp_dir d;
  const string fifo = d.file ("fifo");
  Result r;
  if (mkfifo (fifo.c_str (), 0600) != 0)
    {
      ADD_FAILURE () << "mkfifo: " << strerror (errno);
      return r;
    }
  args.push_back (fifo);
  // lorp has to be started first: a FIFO's writing end can be opened without blocking only once a
  // reader has it open.
  auto c = start_lorp (args);
  const int w = open_fifo_writer (fifo);
  if (w < 0)
    {
      ADD_FAILURE () << "no reader on the FIFO: " << strerror (errno);
      return r;
    }
  // Blocking writes: lorp drains the FIFO while they wait.
  fcntl (w, F_SETFL, fcntl (w, F_GETFL) & ~O_NONBLOCK);
  bool written = true;
  // A write may take only part of the data, so each turn goes on from the bytes already taken.
  // Empty data skips the loop, and lorp then meets end of file at once.
  for (std::size_t done = 0; done < data.size ();)
    {
      const ssize_t n = write (w, data.data () + done, data.size () - done);
      if (n <= 0)
        {
          written = false;
          break;
        }
      done += n;
    }
  // Closing the writing end is what gives lorp its end of file. It must come before wait_exit, or
  // a count from the end would go on waiting for more input.
  close (w);
  EXPECT_TRUE (written) << strerror (errno);
  EXPECT_TRUE (c->wait_exit ());
  r.out = c->out ();
  r.err = c->err ();
  r.status = c->status ();
  return r;
}

// The values index source_names, so both lists must keep the same order.
enum Source
{
  file_operand,
  piped,
  fifo_operand
};

const char *const source_names[] = {"file operand", "pipe", "FIFO"};

// Three sources, nine inputs and ten counts make 270 runs, each compared with the model's answer
// for NUL as the line end. A regular file can be read from its end while a pipe or FIFO cannot,
// yet the output must be the same.
TEST (ZeroTerminated, EveryCountOnEveryInput)
{
  Temp_dir d;
  for (Source source : {file_operand, piped, fifo_operand})
    for (const Input &in : inputs ())
      {
        const string path = d.write ("f", in.data);
        for (const Count &c : counts ())
          {
            string shown;
            for (const string &a : c.args)
              shown += a + " ";
            SCOPED_TRACE (testing::Message () << source_names[source] << "; "
                                              << in.what << "; -z " << shown);
            std::vector<string> args = {"-z"};
            args.insert (args.end (), c.args.begin (), c.args.end ());
            Result r;
            switch (source)
              {
              case file_operand:
                args.push_back (path);
                r = run_lorp (args);
                break;
              case piped:
                {
                  Run_options opts;
                  opts.input = in.data;
                  r = run_lorp (args, opts);
                }
                break;
              case fifo_operand:
                r = run_on_fifo (args, in.data);
                break;
              }
            EXPECT_EQ (r.status, 0);
            EXPECT_EQ (r.out, expected (c, in.data, '\0'));
            EXPECT_EQ (r.err, "");
          }
      }
}

// With -z the data is two records, "a\nb" and "c\nd", so both -n 1 and -n +2 give the second.
// Without it there are three lines, "a", "b\0c" and an unterminated "d\0". The shortened --zero
// must work like the full name.
TEST (ZeroTerminated, LongOptionAndNewlineEndedLinesUnchangedWithout)
{
  Temp_dir d;
  const string data = bytes ("a\nb\0c\nd\0");
  const string f = d.write ("f", data);
  struct Case
  {
    std::vector<string> args;
    string out;
  };
  const std::vector<Case> cases = {
    {{"--zero-terminated", "-n", "1", f}, bytes ("c\nd\0")},
    {{"--zero", "-n", "+2", f}, bytes ("c\nd\0")},
    // Without -z a NUL is an ordinary byte.
    {{"-n", "1", f}, bytes ("d\0")},
    {{"-n", "+2", f}, bytes ("b\0c\nd\0")},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " " + c.args[1] + " " + c.args[2]);
      Result r = run_lorp (c.args);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out, c.out);
      EXPECT_EQ (r.err, "");
    }
}

// Headers, the blank line between outputs and diagnostics are for the
// person reading: they end with newlines under -z as well.
TEST (ZeroTerminated, HeadersAndDiagnosticsEndWithNewlines)
{
  Temp_dir d;
  // Two records, the second being "a2\na3". Thus -n 2 shows everything, -n +2 starts at a2, and -c
  // 4 shows "\na3\0", the NUL counting as a byte.
  const string a_data = bytes ("a1\0a2\na3\0");
  const string b_data = swap_line_ends (sample_text (2 * bs + 5, false, 3));
  const string a = d.write ("a", a_data);
  const string b = d.write ("b", b_data);
  const string stdin_data = bytes ("s1\0s2\0s3");
  struct Case
  {
    const char *what;
    std::vector<string> count;
    bool lines;
    bool from_start;
    std::uintmax_t k;
  };
  const std::vector<Case> cases = {
    {"last records", {"-n", "2"}, true, false, 2},
    {"from a record", {"-n", "+2"}, true, true, 2},
    {"bytes", {"-c", "4"}, false, false, 4},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      const Count c{k.count, k.lines, k.from_start, k.k};
      std::vector<string> args = {"-z"};
      args.insert (args.end (), k.count.begin (), k.count.end ());
      // The operand that cannot be opened stands between good ones: it gets no header, the others
      // are still shown, and the exit status becomes 1.
      args.insert (args.end (), {a, "/nonexistent/x", "-", b});
      Run_options opts;
      opts.input = stdin_data;
      Result r = run_lorp (args, opts);
      EXPECT_EQ (r.status, 1);
      // One newline precedes each header but the first, whatever byte came before it, so after the
      // unterminated s3 it follows directly.
      EXPECT_EQ (r.out, "==> " + a + " <==\n" + expected (c, a_data, '\0')
                            + "\n==> standard input <==\n"
                            + expected (c, stdin_data, '\0') + "\n==> " + b
                            + " <==\n" + expected (c, b_data, '\0'));
      EXPECT_EQ (r.err, diag ("cannot open '/nonexistent/x' for reading: "
                              "No such file or directory"));
    }
}

TEST (Follow, ZeroTerminatedGrowthIsCopiedAsItComes)
{
  Temp_dir d;
  // The unterminated a4 counts as a record, so -n 2 starts at a2. As b is shown last, its first
  // growth needs no new header.
  const string a = d.write ("a", bytes ("a1\0a2\na3\0a4"));
  const string b = d.write ("b", bytes ("b1\0"));
  auto c = start_lorp ({"-z", "-n", "2", "-f", "-s", "0.05", a, b});
  string want = "==> " + a + " <==\n" + bytes ("a2\na3\0a4") + "\n==> " + b
                + " <==\n" + bytes ("b1\0");
  ASSERT_TRUE (out_becomes (*c, want));

  // Bytes come out as they are appended, whether or not a NUL ends them,
  // and the switch between files gets a header ending with a newline.
  struct Step
  {
    string file;
    string data;
    // Includes the header when the step's file is not the one shown last.
    string shown;
  };
  const string big = swap_line_ends (sample_text (2 * bs + 1, false, 5));
  const std::vector<Step> steps = {
    {b, "b2", "b2"},
    {b, bytes ("\0"), bytes ("\0")},
    {a, bytes ("\0a5\n"), "\n==> " + a + " <==\n" + bytes ("\0a5\n")},
    {a, big, big},
    {b, bytes ("b3\0"), "\n==> " + b + " <==\n" + bytes ("b3\0")},
  };
  for (const Step &s : steps)
    {
      append_file (s.file, s.data);
      want += s.shown;
      // want holds the whole output so far. Waiting for it before the next append keeps two steps
      // from being taken in one pass.
      ASSERT_TRUE (out_becomes (*c, want));
    }
  EXPECT_EQ (err_now (*c), "");
}

// A start record beyond the end of the initial output is reached in what
// the file gains: K - 1 NUL-ended records are skipped there, newlines
// inside them being no line ends.
TEST (Follow, ZeroTerminatedStartPointIsReachedInLaterGrowth)
{
  struct Step
  {
    string append;
    string shown;
  };
  struct Case
  {
    const char *what;
    std::size_t k;  // +K
    bool as_stream;
    string initial;
    string initial_shown;
    std::vector<Step> steps;
  };
  // At least three blocks without a NUL, hence part of one record. If newlines ended records here,
  // output would start inside the filler instead of at KEEP.
  string filler;
  while (filler.size () < 3 * bs)
    filler += "newline\n";
  // In the first case +4 skips three records: "a", then "b\nc", which the first step completes,
  // then "d", which ends only with the NUL that opens the third step. Output therefore starts at
  // "e\nf", and the NUL ending that record comes with the last step.
  const std::vector<Case> cases = {
    {"bit by bit, from an unterminated record", 4, false, bytes ("a\0b"), "",
     {{bytes ("\nc\0"), ""},
      {"d", ""},
      {bytes ("\0e\nf"), "e\nf"},
      {bytes ("\0g\0"), bytes ("\0g\0")}}},
    {"read as a stream", 4, true, bytes ("a\0b"), "",
     {{bytes ("\nc\0d\n"), ""}, {bytes ("\0e\0"), bytes ("e\0")}}},
    {"several blocks of newlines skipped in one turn", 3, false, "", "",
     {{bytes ("1\0") + filler + bytes ("\0KEEP\n\0"), bytes ("KEEP\n\0")}}},
    {"reached in the initial output", 3, false, bytes ("a\0b\nc\0d\0"),
     bytes ("d\0"), {{bytes ("e\0"), bytes ("e\0")}}},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir d;
      const string f = d.write ("f", k.initial);
      // Markers on m show that passes have run: m holds just the records
      // the start point skips, so that it shows each marker whole.
      string skipped;
      for (std::size_t i = 1; i < k.k; i++)
        skipped += bytes ("m\0");
      const string m = d.write ("m", skipped);
      std::vector<string> args = {"-z", "-f", "-q", "-s", "0.05", "-n",
                                  "+" + std::to_string (k.k), f, m};
      if (k.as_stream)
        args.insert (args.begin (), "---presume-input-pipe");
      auto c = start_lorp (args);
      string want = k.initial_shown;
      // Waited for before the first step, so that what the step appends is growth and not part of
      // the initial output.
      marker (*c, m, want, bytes ("m0\0"));
      for (const Step &step : k.steps)
        {
          // Cut to eight bytes because one step is several blocks long.
          SCOPED_TRACE ("after " + step.append.substr (0, 8));
          append_file (f, step.append);
          want += step.shown;
          marker (*c, m, want, bytes ("m1\0"));
          // A step may show nothing, which leaves no output to wait for. The second marker gives
          // bytes shown late or by mistake another chance to turn up.
          marker (*c, m, want, bytes ("m2\0"));
          // A fatal failure inside a helper returns from that helper only, so the test has to
          // check for it and stop itself.
          if (HasFatalFailure ())
            return;
        }
      EXPECT_EQ (err_now (*c), "");
    }
}

}  // namespace
