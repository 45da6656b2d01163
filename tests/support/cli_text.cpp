/*
 * Builds the strings that tests compare with a program's output, and numbered lines to use as
 * input. The notices about a followed name are put together from q, sys and diag, and so pass
 * through the two-argument lorp_diag, which adds the program prefix and the newline.
 */
#include "tests/support/cli_text.hpp"

#include <cstring>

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
diag (const std::string &message)
{
  return lorp_diag (message);
}

std::string
sys (int errnum)
{
  return strerror (errnum);
}

std::string
sys_text (int errnum)
{
  return sys (errnum);
}

std::string
q (const std::string &name)
{
  return "'" + name + "'";
}

std::string
replaced (const std::string &name)
{
  return diag (q (name) + " has been replaced;  following end of new file");
}

std::string
appeared (const std::string &name)
{
  return diag (q (name) + " has appeared;  following end of new file");
}

std::string
inaccessible (const std::string &name, int errnum)
{
  return diag (q (name) + " has become inaccessible: " + sys (errnum));
}

std::string
header (const std::string &name, bool first)
{
  return (first ? "" : "\n") + std::string ("==> ") + name + " <==\n";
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
  // Both ends are included; from greater than to gives an empty string.
  std::string s;
  for (int i = from; i <= to; i++)
    s += std::to_string (i) + "\n";
  return s;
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
      // Cuts a line whose tag and number are too long, so lines stay distinct only while these fit
      // in width - 1 bytes.
      line.resize (width - 1);
      s += line + "\n";
    }
  return s;
}

} // namespace lorp_test
