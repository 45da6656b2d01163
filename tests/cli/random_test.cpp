// Randomized cross-check of the initial output: random inputs (empty, short,
// around and across block boundaries, lines of every length, NUL bytes,
// with and without a final newline) and random counts, each read from a
// regular file, from standard input at an advanced offset, from a pipe and
// with ---presume-input-pipe, against a small reference model.
//
// Reproducible: LORP_RANDOM_SEED sets the seed (default below), and
// LORP_RANDOM_CASE=N runs only case N of each test; LORP_RANDOM_CASES sets
// the number of cases per test.  A failure prints the seed, the case, the
// command line and how the input was given.
#include "src/output/block.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lorp_test;
using std::string;

const std::size_t bs = lorp::block_size;
const std::uint64_t default_seed = 20240611;

std::uint64_t
env_number (const char *name, std::uint64_t fallback)
{
  const char *v = getenv (name);
  return v && *v ? std::strtoull (v, nullptr, 0) : fallback;
}

// splitmix64: small, and the same sequence on every platform.
class Rng
{
public:
  explicit Rng (std::uint64_t seed) : x_ (seed) {}
  std::uint64_t
  next ()
  {
    std::uint64_t z = (x_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::uint64_t
  in (std::uint64_t lo, std::uint64_t hi)
  {
    return lo + next () % (hi - lo + 1);
  }
  bool
  one_in (unsigned n)
  {
    return next () % n == 0;
  }

private:
  std::uint64_t x_;
};

// The reference model: the input split into lines, then selected.
std::vector<string>
split_lines (const string &s)
{
  std::vector<string> lines;
  std::size_t p = 0;
  while (p < s.size ())
    {
      std::size_t nl = s.find ('\n', p);
      std::size_t end = nl == string::npos ? s.size () : nl + 1;
      lines.push_back (s.substr (p, end - p));
      p = end;
    }
  return lines;
}

enum class Kind
{
  lines,
  bytes,
  from_line,
  from_byte
};

string
model (Kind kind, const string &in, std::uintmax_t k)
{
  const std::vector<string> lines = split_lines (in);
  string out;
  switch (kind)
    {
    case Kind::lines:
      for (std::size_t i = lines.size () > k ? lines.size () - k : 0;
           i < lines.size (); i++)
        out += lines[i];
      break;
    case Kind::from_line:
      // +K starts with the K-th line; +0 is +1.
      for (std::uintmax_t i = k == 0 ? 0 : k - 1; i < lines.size (); i++)
        out += lines[i];
      break;
    case Kind::bytes:
      out = k >= in.size () ? in : in.substr (in.size () - k);
      break;
    case Kind::from_byte:
      {
        const std::uintmax_t skip = k == 0 ? 0 : k - 1;
        out = skip >= in.size () ? "" : in.substr (skip);
      }
      break;
    }
  return out;
}

// Lines of one length regime, up to a total length that often sits on or
// next to a block boundary.
string
random_input (Rng &r)
{
  std::size_t total;
  switch (r.in (0, 5))
    {
    case 0:
      total = r.one_in (3) ? 0 : r.in (1, 64);
      break;
    case 1:
    case 2:
      total = r.in (1, 4) * bs + r.in (0, 4) - 2;
      break;
    default:
      total = r.in (1, 4 * bs + 100);
    }
  const int regime = r.in (0, 5);
  auto line_length = [&] () -> std::size_t {
    switch (regime)
      {
      case 0:
        return r.in (0, 30);
      case 1:
        return r.in (0, 300);
      case 2:
        return bs + r.in (0, 4) - 3; // the newline makes it bs +- 2
      case 3:
        return r.in (bs + bs / 2, 3 * bs);
      case 4:
        return r.one_in (2) ? 0 : r.in (0, 3); // mostly newlines
      default:
        return total; // a single line: no newline but the last
      }
  };
  const bool with_nul = r.one_in (3);
  string s;
  s.reserve (total);
  while (s.size () < total)
    {
      std::size_t len = line_length ();
      for (std::size_t i = 0; i < len && s.size () < total; i++)
        {
          std::uint64_t x = r.next ();
          if (with_nul && x % 13 == 0)
            s += '\0';
          else if (x % 97 == 0)
            s += '\xff';
          else
            s += char ('a' + (x >> 8) % 26);
        }
      if (s.size () < total)
        s += '\n';
    }
  if (!s.empty ())
    {
      const bool terminated = r.one_in (2);
      if (terminated)
        s.back () = '\n';
      else if (s.back () == '\n')
        s.back () = 'z';
    }
  return s;
}

struct Count_arg
{
  string text;          // as typed after the option
  std::uintmax_t value; // what it means
};

// A count near the interesting values of this input, now and then with a
// multiplier suffix or beyond the range of an offset.
Count_arg
random_count (Rng &r, Kind kind, const string &in)
{
  const bool lines = kind == Kind::lines || kind == Kind::from_line;
  const std::uintmax_t units
      = lines ? split_lines (in).size () : std::uintmax_t (in.size ());
  if (r.one_in (10))
    {
      struct Suffix
      {
        const char *text;
        std::uintmax_t factor;
      };
      static const Suffix suffixes[]
          = { { "b", 512 },   { "k", 1024 },   { "K", 1024 }, { "KB", 1000 },
              { "kB", 1000 }, { "KiB", 1024 }, { "kD", 1000 } };
      const Suffix &s = suffixes[r.in (0, std::size (suffixes) - 1)];
      std::uintmax_t n = r.in (0, 6);
      return { std::to_string (n) + s.text, n * s.factor };
    }
  if (r.one_in (25))
    {
      // More than an offset can hold: the byte counts must read instead.
      // (+2^63 would be a seek to the largest offset, which file systems
      // with a smaller file size limit refuse.)
      return r.one_in (2) || kind == Kind::from_byte
                 ? Count_arg{ "18446744073709551615", UINTMAX_MAX }
                 : Count_arg{ "9223372036854775808", std::uintmax_t (1)
                                                         << 63 };
    }
  // x moved by up to d either way, not below 0.
  auto near = [&r] (std::uintmax_t x, std::uintmax_t d) {
    std::uintmax_t lo = x > d ? x - d : 0;
    return r.in (lo, x + d);
  };
  std::uintmax_t v;
  switch (r.in (0, 6))
    {
    case 0:
      v = r.in (0, 2);
      break;
    case 1:
      v = near (units, 2);
      break;
    case 2:
      v = lines ? r.in (0, 20) : near (bs, 2);
      break;
    case 3:
      v = lines ? units / 2 : near (r.in (1, 4) * bs, 1);
      break;
    default:
      v = r.in (0, units + 3);
    }
  return { std::to_string (v), v };
}

// How the input reaches lorp.
enum class Source
{
  file,          // a file operand
  stdin_offset,  // standard input redirected from the file, offset advanced
  pipe,          // standard input a pipe
  presume_file,  // ---presume-input-pipe and a file operand
  presume_offset // ---presume-input-pipe, standard input at an offset
};

const char *
source_name (Source s)
{
  switch (s)
    {
    case Source::file:
      return "file operand";
    case Source::stdin_offset:
      return "standard input from the file at offset";
    case Source::pipe:
      return "pipe";
    case Source::presume_file:
      return "---presume-input-pipe, file operand";
    case Source::presume_offset:
      return "---presume-input-pipe, standard input from the file at offset";
    }
  return "?";
}

const char *
kind_name (Kind k)
{
  switch (k)
    {
    case Kind::lines:
      return "lines";
    case Kind::bytes:
      return "bytes";
    case Kind::from_line:
      return "from_line";
    case Kind::from_byte:
      return "from_byte";
    }
  return "?";
}

struct Outcome
{
  string out, err;
  int status = -1; // -1: killed by a signal or by the deadline
};

// One run of lorp with its output and errors going to files, and a
// deadline.  Standard input is the file at an offset, or a pipe that the
// parent fills in pieces of up to `piece` bytes (0: all at once) with a
// short pause between them, so that lorp sees reads of many sizes.
Outcome
run_once (const std::vector<string> &args, const Temp_dir &dir, Source source,
          const string &content, std::size_t offset, std::size_t piece)
{
  const string out_path = dir.file ("out"), err_path = dir.file ("err");
  const string in_path = dir.file ("input");
  const string binary = lorp_binary ();
  std::vector<string> argv_s{ binary };
  argv_s.insert (argv_s.end (), args.begin (), args.end ());
  argv_s = lorp_test::command_for (argv_s);
  std::vector<char *> argv;
  for (string &a : argv_s)
    argv.push_back (a.data ());
  argv.push_back (nullptr);

  const bool piped = source == Source::pipe;
  int p[2] = { -1, -1 };
  if (piped && pipe (p) != 0)
    return { "", "pipe failed", -1 };
  signal (SIGPIPE, SIG_IGN); // lorp -n 0 may never read its input
  pid_t pid = fork ();
  if (pid == 0)
    {
      signal (SIGPIPE, SIG_DFL);
      int in;
      if (piped)
        {
          close (p[1]);
          in = p[0];
        }
      else
        {
          in = open (source == Source::stdin_offset
                             || source == Source::presume_offset
                         ? in_path.c_str ()
                         : "/dev/null",
                     O_RDONLY);
          if (in < 0 || lseek (in, offset, SEEK_SET) < 0)
            _exit (125);
        }
      int out = open (out_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open (err_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2 (in, 0) < 0 || dup2 (out, 1) < 0
          || dup2 (err, 2) < 0)
        _exit (125);
      for (int fd = 3; fd < 64; fd++)
        close (fd);
      setenv ("LC_ALL", "C", 1);
      // A bare name is looked up in PATH, as the shared runner does.
      execvp (argv[0], argv.data ());
      _exit (127);
    }
  if (piped)
    {
      close (p[0]);
      std::size_t done = 0;
      while (done < content.size ())
        {
          std::size_t n = piece ? std::min (piece, content.size () - done)
                                : content.size () - done;
          ssize_t w = write (p[1], content.data () + done, n);
          if (w < 0)
            {
              if (errno == EINTR)
                continue;
              break; // lorp is done without reading it all
            }
          done += w;
          if (piece)
            usleep (30);
        }
      close (p[1]);
    }
  Outcome o;
  int wstatus = 0;
  if (!eventually ([&] { return waitpid (pid, &wstatus, WNOHANG) == pid; },
                   std::chrono::seconds (20)))
    {
      kill (pid, SIGKILL);
      waitpid (pid, &wstatus, 0);
      o.err = "killed after its deadline";
      return o;
    }
  o.out = read_file (out_path);
  o.err = read_file (err_path);
  o.status = WIFEXITED (wstatus) ? WEXITSTATUS (wstatus) : -1;
  return o;
}

string
describe_difference (const string &got, const string &want)
{
  std::size_t i = 0;
  while (i < got.size () && i < want.size () && got[i] == want[i])
    i++;
  return "output has " + std::to_string (got.size ()) + " bytes, the model "
         + std::to_string (want.size ()) + "; first difference at byte "
         + std::to_string (i);
}

void
run_cases (Kind kind)
{
  const std::uint64_t seed = env_number ("LORP_RANDOM_SEED", default_seed);
  const std::uint64_t n_cases = env_number ("LORP_RANDOM_CASES", 75);
  const char *only = getenv ("LORP_RANDOM_CASE");
  Temp_dir dir;
  const string path = dir.file ("input");
  int failures = 0;

  for (std::uint64_t i = 0; i < n_cases && failures < 5; i++)
    {
      if (only && *only && std::strtoull (only, nullptr, 10) != i)
        continue;
      Rng r (seed * 0x100000001b3ULL + i * 4 + int (kind));
      const string content = random_input (r);
      const Count_arg count = random_count (r, kind, content);
      write_file (path, content);
      const bool lines = kind == Kind::lines || kind == Kind::from_line;
      const bool from_start
          = kind == Kind::from_line || kind == Kind::from_byte;
      const string option = string (lines ? "-n" : "-c")
                            + (from_start ? "+" : "") + count.text;

      // Standard input redirected from the file, with its offset anywhere
      // from the start to a little past the end.
      const std::size_t offset = content.empty () || r.one_in (4)
                                     ? r.in (0, 3)
                                     : r.in (0, content.size () + 2);
      const bool use_offset = r.one_in (2);
      const Source sources[]
          = { use_offset ? Source::stdin_offset : Source::file, Source::pipe,
              use_offset ? Source::presume_file : Source::presume_offset };

      // Pieces for the pipe: all at once, the size that fills a buffer in
      // ten merges, or random sizes up to and across a block.
      const std::size_t pieces[] = { 0, 100, std::size_t (r.in (1, 300)),
                                     std::size_t (r.in (1, 2 * bs)) };
      const std::size_t piece = pieces[r.in (0, 3)];

      for (Source source : sources)
        {
          std::vector<string> args{ option };
          string input = content;
          if (source == Source::presume_file
              || source == Source::presume_offset)
            args.insert (args.begin (), "---presume-input-pipe");
          if (source == Source::file || source == Source::presume_file)
            args.push_back (path);
          else if (source != Source::pipe)
            input = offset < content.size () ? content.substr (offset) : "";

          const string want = model (kind, input, count.value);
          const Outcome res
              = run_once (args, dir, source, content, offset, piece);
          if (res.status == 0 && res.err.empty () && res.out == want)
            continue;
          failures++;
          string cmd = "lorp";
          for (const string &a : args)
            cmd += " " + a;
          ADD_FAILURE () << "LORP_RANDOM_SEED=" << seed
                         << " LORP_RANDOM_CASE=" << i << " (test "
                         << kind_name (kind) << ")\n  " << cmd << "  ["
                         << source_name (source)
                         << (source == Source::stdin_offset
                                     || source == Source::presume_offset
                                 ? " " + std::to_string (offset)
                                 : string ())
                         << (source == Source::pipe
                                 ? " in pieces of " + std::to_string (piece)
                                 : string ())
                         << "]\n  input: " << content.size () << " bytes, "
                         << split_lines (content).size () << " lines, "
                         << (!content.empty () && content.back () == '\n'
                                 ? "final newline"
                                 : "no final newline")
                         << "\n  status " << res.status << ", stderr ["
                         << res.err << "]\n  "
                         << describe_difference (res.out, want);
        }
    }
}

TEST (RandomCrossCheck, LastLines) { run_cases (Kind::lines); }
TEST (RandomCrossCheck, LastBytes) { run_cases (Kind::bytes); }
TEST (RandomCrossCheck, FromLine) { run_cases (Kind::from_line); }
TEST (RandomCrossCheck, FromByte) { run_cases (Kind::from_byte); }

} // namespace
