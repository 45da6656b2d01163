/*
 * Prepares child runs with the fault library preloaded and reads back the log they leave. The log
 * is the only link between the two halves: a path given to with_faults is later passed to the
 * functions that search it. The waiting functions keep no position in it; each check reads the
 * whole file again and compares a count with n.
 */
#include "tests/fault/fault.hpp"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lorp_fault {

Run_options
with_faults (const std::string &rules, Run_options opts,
             const std::string &log)
{
  opts.env["LD_PRELOAD"] = library ();
  opts.env["LORP_FAULT"] = rules;
  if (!log.empty ())
    opts.env["LORP_FAULT_LOG"] = log;
  // The capture copies the caller's hook before the assignment replaces it. Closing comes first,
  // so descriptors that the hook opens stay open.
  opts.in_child = [then = opts.in_child] {
    close_range (3, ~0U, 0);
    if (then)
      then ();
  };
  return opts;
}

::testing::AssertionResult
same (const std::string &actual, const std::string &expected)
{
  if (actual == expected)
    return ::testing::AssertionSuccess ();
  std::size_t i = 0;
  // When one text is a prefix of the other, i stops at the shorter length, which substr below
  // still accepts as a start.
  while (i < actual.size () && i < expected.size () && actual[i] == expected[i])
    i++;
  auto around = [i] (const std::string &s) {
    // The test keeps the unsigned subtraction from wrapping: i = 5 starts at 0, i = 50 at 30.
    std::size_t from = i < 20 ? 0 : i - 20;
    return ::testing::PrintToString (s.substr (from, 60));
  };
  return ::testing::AssertionFailure ()
         << "got " << actual.size () << " bytes, expected " << expected.size ()
         << "; first difference at " << i << ": got " << around (actual)
         << ", expected " << around (expected);
}

std::vector<std::string>
log_lines (const std::string &log, const std::vector<std::string> &words)
{
  std::vector<std::string> lines;
  // A log that cannot be opened yields no lines, so a wait begun before it exists counts 0.
  std::ifstream in (log);
  std::string line;
  while (std::getline (in, line))
    {
      bool all = true;
      for (const auto &w : words)
        all = all && line.find (w) != std::string::npos;
      if (all)
        lines.push_back (line);
    }
  return lines;
}

bool
fault_fired (const std::string &log)
{
  return !log_lines (log, {" injected"}).empty ();
}

std::vector<std::string>
sleeps (const std::string &log)
{
  std::vector<std::string> r;
  for (const std::string &line : log_lines (log, {"nanosleep#"}))
    if (line.rfind ("nanosleep#", 0) == 0)
      r.push_back (
          std::string (line.find (" ppoll ") != std::string::npos ? "ppoll"
                                                                  : "sleep")
          + (line.find (" injected") != std::string::npos ? "!" : ""));
  return r;
}

bool
wait_for_sleeps (lorp_test::Child &c, const std::string &log, std::size_t n)
{
  return c.wait_for ([&] (const std::string &, const std::string &) {
    return sleeps (log).size () >= n;
  });
}

namespace {

std::size_t
pauses_begun (const std::string &log)
{
  std::size_t begun = 0;
  for (const std::string &line : log_lines (log, {"waits "}))
    begun += line.rfind ("waits ", 0) == 0;
  return begun;
}

}  // namespace

bool
wait_for_pauses_begun (lorp_test::Child &c, const std::string &log,
                       std::size_t n)
{
  return c.wait_for ([&] (const std::string &, const std::string &) {
    return pauses_begun (log) >= n;
  });
}

bool
quiet_round (lorp_test::Child &c, const std::string &log,
             const std::string &file)
{
  struct stat st;
  if (stat (file.c_str (), &st) != 0)
    return false;
  // Counted before the time changes: taken afterwards, the count could already include the pause
  // being waited for.
  const std::size_t before = pauses_begun (log);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  if (utimensat (AT_FDCWD, file.c_str (), times, 0) != 0)
    return false;
  return wait_for_pauses_begun (c, log, before + 1);
}

}  // namespace lorp_fault
