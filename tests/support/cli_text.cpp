#include "tests/support/cli_text.hpp"

#include "tests/support/process.hpp"

namespace lorp_test {

std::string
lorp_diag (const std::string &program, const std::string &message)
{
  return program + ": " + message + "\n";
}

std::string
lorp_diag (const std::string &message)
{
  return lorp_diag (lorp_binary (), message);
}

std::string
lorp_hint (const std::string &program)
{
  return "Try '" + program + " --help' for more information.\n";
}

std::string
lorp_hint ()
{
  return lorp_hint (lorp_binary ());
}

std::string
numbered_lines (int from, int to)
{
  std::string s;
  for (int i = from; i <= to; i++)
    s += std::to_string (i) + "\n";
  return s;
}

} // namespace lorp_test
