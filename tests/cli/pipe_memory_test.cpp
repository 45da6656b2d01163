// The memory lorp takes to keep the last lines or bytes of a pipe: the
// kept bytes and little more, whatever sizes the writer's chunks are.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/model.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

// VmHWM of process pid, in KiB, or nullopt when /proc does not show it.
std::optional<long>
peak_kib (pid_t pid)
{
  std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
  string line;
  while (std::getline (status, line))
    if (line.rfind ("VmHWM:", 0) == 0)
      return std::strtol (line.c_str () + 6, nullptr, 10);
  return std::nullopt;
}

struct Measured
{
  // The peak resident memory of lorp's process, read when it exits.
  std::optional<long> peak_kib;
  int status = -1;
  string out;
  string failure;
};

// Run lorp with args, its standard input a pipe that holds one chunk (as
// little as the kernel allows) and that a child fills with data in chunks
// of that size, so that lorp's reads see them as written.  lorp runs
// traced, so that its peak memory can be read at its exit event, after the
// whole run and before the kernel frees its memory.  (The rusage of a
// child is no good here: it also counts the memory the forked test
// process had before the exec.)
Measured
measure (const std::vector<string> &args, const string &data,
         std::size_t chunk)
{
  Measured m;
  Temp_dir dir;
  const string out_path = dir.file ("out");
  int in[2];
  if (pipe (in) != 0)
    {
      m.failure = "pipe";
      return m;
    }
  if (fcntl (in[1], F_SETPIPE_SZ, int (chunk)) < int (chunk))
    m.failure = "F_SETPIPE_SZ";

  std::vector<string> argv_s = {lorp_binary ()};
  argv_s.insert (argv_s.end (), args.begin (), args.end ());
  std::vector<char *> argv;
  for (string &a : argv_s)
    argv.push_back (a.data ());
  argv.push_back (nullptr);

  const pid_t lorp = fork ();
  if (lorp == 0)
    {
      const int out
          = open (out_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2 (in[0], 0) < 0 || dup2 (out, 1) < 0)
        _exit (126);
      close (in[0]);
      close (in[1]);
      close (out);
      setenv ("LC_ALL", "C", 1);
      if (ptrace (PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        _exit (125);
      execv (argv[0], argv.data ());
      _exit (127);
    }
  close (in[0]);
  const pid_t writer = fork ();
  if (writer == 0)
    {
      // lorp -n 0 leaves without reading.
      signal (SIGPIPE, SIG_DFL);
      for (std::size_t i = 0; i < data.size (); i += chunk)
        {
          const std::size_t len = std::min (chunk, data.size () - i);
          if (write (in[1], data.data () + i, len) != ssize_t (len))
            _exit (1);
        }
      _exit (0);
    }
  close (in[1]);

  // The tracer's loop: the stop after exec, then signals passed on, the
  // exit event, and the end.  Bounded loosely, to catch a hang.
  const auto deadline = std::chrono::steady_clock::now ()
                        + std::chrono::seconds (60 * deadline_factor ());
  bool first_stop = true;
  for (;;)
    {
      int wstatus;
      const pid_t got = waitpid (lorp, &wstatus, WNOHANG);
      if (got == 0)
        {
          if (std::chrono::steady_clock::now () > deadline)
            {
              kill (lorp, SIGKILL);
              waitpid (lorp, &wstatus, 0);
              m.failure = "lorp did not end";
              break;
            }
          std::this_thread::sleep_for (std::chrono::milliseconds (1));
          continue;
        }
      if (got < 0)
        {
          m.failure = string ("waitpid: ") + strerror (errno);
          break;
        }
      if (WIFEXITED (wstatus) || WIFSIGNALED (wstatus))
        {
          m.status = WIFEXITED (wstatus) ? WEXITSTATUS (wstatus) : -1;
          break;
        }
      int deliver = 0;
      if (first_stop)
        {
          first_stop = false;
          if (ptrace (PTRACE_SETOPTIONS, lorp, nullptr,
                      PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
              != 0)
            m.failure = string ("PTRACE_SETOPTIONS: ") + strerror (errno);
        }
      else if (wstatus >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
        m.peak_kib = peak_kib (lorp);
      else
        deliver = WSTOPSIG (wstatus);
      ptrace (PTRACE_CONT, lorp, nullptr, deliver);
    }
  int wstatus;
  waitpid (writer, &wstatus, 0);
  m.out = read_file (out_path);
  return m;
}

// Lines of 120 bytes, numbered.
string
numbered_lines (std::size_t count)
{
  string s;
  s.reserve (count * 120);
  char head[32];
  for (std::size_t i = 0; i < count; i++)
    {
      const int len = snprintf (head, sizeof head, "%zu ", i);
      s.append (head, len);
      s.append (119 - len, 'a' + i % 26);
      s += '\n';
    }
  return s;
}

TEST (PipeMemory, KeptDataCostsItsSizeWhateverTheWritersChunks)
{
#ifdef LORP_SANITIZED
  GTEST_SKIP () << "the sanitizers' allocator and shadow memory change the "
                   "peak memory that is measured here";
#endif
  if (!emulator ().empty ())
    GTEST_SKIP () << "under an emulator the peak memory is the emulator's";
  if (!peak_kib (getpid ()).has_value ())
    GTEST_SKIP () << "/proc/PID/status shows no VmHWM here";

  // 150,000 lines of which the last 100,000 (12 MB) are kept; -z reads
  // the same bytes as one record a line.
  const string lines = numbered_lines (150000);
  const std::size_t kept_lines = last_lines (lines, 100000).size ();
  ASSERT_GE (kept_lines, std::size_t (8) << 20);
  const string records = swap_line_ends (lines);

  const Measured at_start = measure ({"-n", "0"}, "", 4096);
  if (at_start.failure.rfind ("PTRACE", 0) == 0 || at_start.status == 125)
    GTEST_SKIP () << "lorp cannot be traced here: " << at_start.failure;
  ASSERT_EQ (at_start.failure, "");
  ASSERT_EQ (at_start.status, 0);
  ASSERT_TRUE (at_start.peak_kib.has_value ());

  struct Case
  {
    std::vector<string> args;
    const string *input;
    std::size_t chunk;
    string expected;
  };
  const std::vector<Case> cases = {
    {{"-n", "100000"}, &lines, 4096, last_lines (lines, 100000)},
    {{"-n", "100000"}, &lines, 512, last_lines (lines, 100000)},
    {{"-n", "100000"}, &lines, 65536, last_lines (lines, 100000)},
    {{"-z", "-n", "100000"},
     &records,
     4096,
     last_records (records, 100000, '\0')},
    {{"-c", "10000000", "-"}, &lines, 4096, last_bytes (lines, 10000000)},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message ()
                    << testing::PrintToString (c.args) << ", chunks of "
                    << c.chunk);
      const Measured m = measure (c.args, *c.input, c.chunk);
      ASSERT_EQ (m.failure, "");
      EXPECT_EQ (m.status, 0);
      EXPECT_TRUE (m.out == c.expected) << "wrong output";
      ASSERT_TRUE (m.peak_kib.has_value ());
      const double kept_kib = c.expected.size () / 1024.0;
      const double used_kib = *m.peak_kib - *at_start.peak_kib;
      // The kept bytes must be in memory: less would mean that the
      // measure missed them.
      EXPECT_GE (used_kib, 0.9 * kept_kib);
      EXPECT_LE (used_kib, 1.1 * kept_kib)
          << *m.peak_kib << " KiB at the peak, " << *at_start.peak_kib
          << " KiB for -n 0";
    }
}

}  // namespace
