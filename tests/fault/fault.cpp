#include "tests/fault/fault.hpp"

#include <fstream>

namespace lorp_fault {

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
