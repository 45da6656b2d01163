// Fuzz target for argmatch: the result must be what a brute-force search of
// the keyword list gives (first exact match; else the abbreviations, which
// are ambiguous when they stand for different values).
//
// Input: byte 0 picks the value size (1, 2, 3 or 8 bytes); the rest is split
// at NUL bytes: the first piece is the argument, each further piece a
// keyword whose first byte chooses its value (one of eight, so that
// synonyms are common).
#include "lib/argmatch.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace lorp;

namespace {

const std::size_t value_sizes[] = { 1, 2, 3, 8 };
const std::size_t max_keywords = 24;

std::ptrdiff_t
reference (const std::string &arg, const std::vector<std::string> &keywords,
           const std::vector<unsigned char> &values, std::size_t valsize)
{
  for (std::size_t i = 0; i < keywords.size (); i++)
    if (keywords[i] == arg)
      return i;
  std::ptrdiff_t first = -1;
  for (std::size_t i = 0; i < keywords.size (); i++)
    if (keywords[i].compare (0, arg.size (), arg) == 0)
      {
        if (first < 0)
          first = i;
        else if (memcmp (&values[first * valsize], &values[i * valsize],
                         valsize)
                 != 0)
          return -2;
      }
  return first;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 1)
    return 0;
  const std::size_t valsize
      = value_sizes[data[0] % (sizeof value_sizes / sizeof *value_sizes)];
  std::vector<std::string> pieces (1);
  for (std::size_t i = 1; i < size; i++)
    if (data[i] == 0)
      pieces.emplace_back ();
    else
      pieces.back () += char (data[i]);
  const std::string arg = pieces[0];

  std::vector<std::string> keywords;
  std::vector<unsigned char> values;
  for (std::size_t i = 1;
       i < pieces.size () && keywords.size () < max_keywords; i++)
    {
      const std::string &p = pieces[i];
      unsigned v = p.empty () ? 0 : static_cast<unsigned char> (p[0]) % 8;
      keywords.push_back (p.empty () ? p : p.substr (1));
      // Values differ in their first or their last byte, so that a
      // comparison of fewer than valsize bytes is caught.
      std::vector<unsigned char> bytes (valsize, 0);
      bytes[0] = v & 1;
      bytes[valsize - 1] |= (v >> 1) << 1;
      values.insert (values.end (), bytes.begin (), bytes.end ());
    }
  std::vector<const char *> arglist;
  for (const std::string &k : keywords)
    arglist.push_back (k.c_str ());
  arglist.push_back (nullptr);

  const std::ptrdiff_t got
      = argmatch (arg.c_str (), arglist.data (), values.data (), valsize);
  const std::ptrdiff_t want = reference (arg, keywords, values, valsize);
  if (got != want)
    {
      fprintf (stderr, "argmatch: got %td, want %td for [%s] among", got, want,
               arg.c_str ());
      for (std::size_t i = 0; i < keywords.size (); i++)
        fprintf (stderr, " [%s]=%u", keywords[i].c_str (),
                 values[i * valsize] | values[i * valsize + valsize - 1]);
      fputc ('\n', stderr);
      abort ();
    }
  // A successful match goes through the checked entry point unchanged, and
  // without any report.
  if (got >= 0
      && __xargmatch_internal ("--fuzz", arg.c_str (), arglist.data (),
                               values.data (), valsize, __argmatch_die)
             != got)
    abort ();
  return 0;
}
