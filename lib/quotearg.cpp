// PLACEHOLDER until the quoting module lands: apostrophes only.
#include "lib/quotearg.hpp"

#include <string>

namespace lorp {

namespace {
std::string slots[16];
}

char const *
quote_n (int n, char const *arg)
{
  slots[n] = std::string ("'") + arg + "'";
  return slots[n].c_str ();
}

char const *
quote (char const *arg)
{
  return quote_n (0, arg);
}

char *
quotearg_n_style (int n, enum quoting_style, char const *arg)
{
  return const_cast<char *> (quote_n (n, arg));
}

char *
quotearg_colon (char const *arg)
{
  return const_cast<char *> (quote_n (0, arg));
}

}  // namespace lorp
