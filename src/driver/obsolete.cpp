#include "src/driver/obsolete.hpp"

#include <cstdlib>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/posixver.hpp"
#include "lib/quotearg.hpp"
#include "lib/xstrtol.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// Only the count may stand alone, or be followed by operands that cannot be
// mistaken for options: -5 file, -5 -- file, but not -5 -v or -5 a b.
bool
has_obsolete_shape (int argc, char *const *argv)
{
  return (argc == 2
          || (argc == 3 && !(argv[2][0] == '-' && argv[2][1]))
          || ((argc == 3 || argc == 4) && std::strcmp (argv[2], "--") == 0));
}

bool
is_decimal_digit (char c)
{
  return '0' <= c && c <= '9';
}

}  // namespace

bool
parse_obsolete_option (int argc, char *const *argv, std::uintmax_t *n_units)
{
  if (!has_obsolete_shape (argc, argv))
    return false;

  // Newer POSIX versions read +5 as a file name and a lone - or -c as the
  // ordinary syntax.
  const bool obsolete_usage = posix2_version () < 200112;
  const char *p = argv[1];
  bool t_from_start;
  switch (*p++)
    {
    case '+':
      if (!obsolete_usage)
        return false;
      t_from_start = true;
      break;

    case '-':
      if (!obsolete_usage && !p[p[0] == 'c'])
        return false;
      t_from_start = false;
      break;

    default:
      return false;
    }

  const char *n_string = p;
  while (is_decimal_digit (*p))
    p++;
  const char *n_string_end = p;

  int default_count = 10;
  bool t_count_lines = true;
  switch (*p)
    {
    case 'b':
      default_count *= 512;
      t_count_lines = false;
      p++;
      break;
    case 'c':
      t_count_lines = false;
      p++;
      break;
    case 'l':
      p++;
      break;
    }

  bool t_forever = false;
  if (*p == 'f')
    {
      t_forever = true;
      p++;
    }

  if (*p)
    return false;

  if (n_string == n_string_end)
    *n_units = default_count;
  // The parser stops at c, l or f, which were dealt with above; only an
  // overflow is left to refuse.
  else if ((xstrtoumax (n_string, nullptr, 10, n_units, "b")
            & ~LONGINT_INVALID_SUFFIX_CHAR)
           != LONGINT_OK)
    error (EXIT_FAILURE, 0, _("number in %s is too large"), quote (argv[1]));

  from_start = t_from_start;
  count_lines = t_count_lines;
  forever = t_forever;
  return true;
}

}  // namespace lorp
