/*
 * Resolves a word against a null-terminated keyword list, accepting a full spelling or an
 * unambiguous prefix, and reports failures on stderr. The checked entry point runs the search and,
 * on a negative result, prints the problem, then the valid choices, then calls the exit function
 * it was given. Keyword i owns the valsize bytes at index i of the value list, so both arrays must
 * keep the same order.
 */
#include "lib/argmatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"

namespace lorp {

void
__argmatch_die ()
{
  exit (exit_failure);
}

argmatch_exit_fn argmatch_die = __argmatch_die;

namespace {

const char *
value_at (const void *vallist, std::size_t valsize, std::size_t i)
{
  return static_cast<const char *> (vallist) + valsize * i;
}

}  // namespace

std::ptrdiff_t
argmatch (const char *arg, const char *const *arglist, const void *vallist,
          std::size_t valsize)
{
  const std::size_t arglen = std::strlen (arg);
  std::ptrdiff_t matchind = -1;
  bool ambiguous = false;

  // Ambiguity does not end the scan, because a later exact match still wins: "no" against "none",
  // "not", "no" gives 2.
  for (std::ptrdiff_t i = 0; arglist[i]; i++)
    if (std::strncmp (arglist[i], arg, arglen) == 0)
      {
        if (std::strlen (arglist[i]) == arglen)
          return i;
        if (matchind == -1)
          matchind = i;
        // Synonyms for one value do not make an abbreviation ambiguous.
        else if (vallist == nullptr
                 || std::memcmp (value_at (vallist, valsize, matchind),
                                 value_at (vallist, valsize, i), valsize))
          ambiguous = true;
      }

  return ambiguous ? -2 : matchind;
}

void
argmatch_invalid (const char *context, const char *value,
                  std::ptrdiff_t problem)
{
  const char *format = (problem == -1 ? _("invalid argument %s for %s")
                                      : _("ambiguous argument %s for %s"));
  // Two slots, so that both quoted strings live until the message is out.
  error (0, 0, format, quotearg_n_style (0, locale_quoting_style, value),
         quote_n (1, context));
}

void
argmatch_valid (const char *const *arglist, const void *vallist,
                std::size_t valsize)
{
  const char *last_val = nullptr;

  fputs (_("Valid arguments are:"), stderr);
  for (std::size_t i = 0; arglist[i]; i++)
    {
      const char *val = value_at (vallist, valsize, i);
      // Only neighbours are compared, so synonyms share a line when adjacent: values 1, 1, 2, 1
      // print three lines. Testing i first keeps the null last_val out of memcmp.
      if (i == 0 || std::memcmp (last_val, val, valsize))
        {
          fprintf (stderr, "\n  - %s", quote (arglist[i]));
          last_val = val;
        }
      else
        fprintf (stderr, ", %s", quote (arglist[i]));
    }
  putc ('\n', stderr);
}

std::ptrdiff_t
__xargmatch_internal (const char *context, const char *arg,
                      const char *const *arglist, const void *vallist,
                      std::size_t valsize, argmatch_exit_fn exit_fn)
{
  const std::ptrdiff_t res = argmatch (arg, arglist, vallist, valsize);
  if (res >= 0)
    return res;

  argmatch_invalid (context, arg, res);
  argmatch_valid (arglist, vallist, valsize);
  exit_fn ();
  // Reached only if exit_fn returns; an ambiguous argument then gives -1 too, not -2.
  return -1;
}

}  // namespace lorp
