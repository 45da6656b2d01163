#include "tests/fault/fault.hpp"

#include <cstring>
#include <fstream>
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
  while (i < actual.size () && i < expected.size () && actual[i] == expected[i])
    i++;
  auto around = [i] (const std::string &s) {
    std::size_t from = i < 20 ? 0 : i - 20;
    return ::testing::PrintToString (s.substr (from, 60));
  };
  return ::testing::AssertionFailure ()
         << "got " << actual.size () << " bytes, expected " << expected.size ()
         << "; first difference at " << i << ": got " << around (actual)
         << ", expected " << around (expected);
}

std::string
diag (const std::string &message)
{
  return lorp_test::lorp_binary () + ": " + message + "\n";
}

std::string
sys (int errnum)
{
  return strerror (errnum);
}

std::string
header (const std::string &name, bool first)
{
  return (first ? "" : "\n") + std::string ("==> ") + name + " <==\n";
}

std::string
numbered_lines (std::size_t n, std::size_t width, const std::string &tag)
{
  std::string s;
  for (std::size_t i = 1; i <= n; i++)
    {
      std::string line = tag + std::to_string (i) + " ";
      if (line.size () < width - 1)
        line.append (width - 1 - line.size (), 'a' + i % 26);
      line.resize (width - 1);
      s += line + "\n";
    }
  return s;
}

std::string
last_lines (const std::string &s, std::size_t n)
{
  if (n == 0)
    return "";
  std::size_t pos = s.size ();
  // An unterminated last line counts as a line.
  if (pos > 0 && s[pos - 1] == '\n')
    pos--;
  while (pos > 0)
    {
      std::size_t nl = s.rfind ('\n', pos - 1);
      if (nl == std::string::npos)
        return s;
      if (--n == 0)
        return s.substr (nl + 1);
      pos = nl;
    }
  return s;
}

std::string
last_bytes (const std::string &s, std::size_t n)
{
  return n >= s.size () ? s : s.substr (s.size () - n);
}

std::string
from_line (const std::string &s, std::size_t k)
{
  std::size_t pos = 0;
  for (std::size_t i = 1; i < k; i++)
    {
      std::size_t nl = s.find ('\n', pos);
      if (nl == std::string::npos)
        return "";
      pos = nl + 1;
    }
  return s.substr (pos);
}

std::string
from_byte (const std::string &s, std::size_t k)
{
  std::size_t skip = k == 0 ? 0 : k - 1;
  return skip >= s.size () ? "" : s.substr (skip);
}

std::vector<std::string>
log_lines (const std::string &log, const std::vector<std::string> &words)
{
  std::vector<std::string> lines;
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

}  // namespace lorp_fault
