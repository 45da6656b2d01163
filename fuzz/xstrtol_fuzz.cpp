// Fuzz target for xstrtoumax and xstrtoul: every result code must agree with
// what was stored, and in base 10 the whole result must agree with a plain
// reference conversion written from the suffix rules.
//
// Input: byte 0 picks the allowed suffixes, byte 1 the base, byte 2 whether
// an end pointer is passed; the rest is the text (up to its first NUL).
#include "lib/xstrtol.hpp"

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using namespace lorp;

namespace {

// The sets the program passes, plus every letter with and without the '0'
// flag, plus null (any trailing text ignored).
const char *const suffix_sets[] = {
  "bkKmMGTPEZY0",     "b",  "",  nullptr, "bcwBkKmMgGtTPEZY0",
  "bcwBkKmMgGtTPEZY", "kK", "0",
};
const int bases[] = { 10, 10, 10, 10, 0, 16, 8, 2, 36, 1 };

struct Outcome
{
  int code;
  std::uintmax_t value;
  bool stored;
  std::size_t stop; // offset of the end pointer, when one was passed
};

[[noreturn]] void
fail (const char *what, const std::string &text, const char *suffixes,
      int base, const Outcome &got)
{
  fprintf (stderr,
           "xstrtol: %s\n  text [%s]  suffixes [%s]  base %d\n"
           "  code %d  value %ju  stored %d  stop %zu\n",
           what, text.c_str (), suffixes ? suffixes : "(null)", base, got.code,
           got.value, got.stored, got.stop);
  abort ();
}

// Multiply with saturation; true on overflow.
bool
scale (std::uintmax_t *x, std::uintmax_t factor)
{
  if (UINTMAX_MAX / factor < *x)
    {
      *x = UINTMAX_MAX;
      return true;
    }
  *x *= factor;
  return false;
}

// What a base-10 conversion must give, from the rules alone.  Both widths
// are 64 bits here, so one reference serves both.
Outcome
reference (const char *s, const char *suffixes)
{
  Outcome r{ LONGINT_OK, 0, false, 0 };
  const char *q = s;
  while (isspace (static_cast<unsigned char> (*q)))
    q++;
  if (*q == '-')
    return { LONGINT_INVALID, 0, false, 0 };
  if (*q == '+')
    q++;
  const char *p;
  std::uintmax_t v = 0;
  bool overflow = false;
  if (!isdigit (static_cast<unsigned char> (*q)))
    {
      p = s;
      if (suffixes && *p && strchr (suffixes, *p))
        v = 1;
      else
        return { LONGINT_INVALID, 0, false, 0 };
    }
  else
    {
      for (p = q; isdigit (static_cast<unsigned char> (*p)); p++)
        if (!overflow)
          {
            std::uintmax_t d = *p - '0';
            if (v > (UINTMAX_MAX - d) / 10)
              {
                overflow = true;
                v = UINTMAX_MAX;
              }
            else
              v = v * 10 + d;
          }
    }
  int code = overflow ? LONGINT_OVERFLOW : LONGINT_OK;
  r.stored = true;
  if (!suffixes || !*p)
    return { code, v, true, std::size_t (p - s) };
  if (!strchr (suffixes, *p))
    return { code | LONGINT_INVALID_SUFFIX_CHAR, v, true,
             std::size_t (p - s) };
  std::uintmax_t base = 1024;
  std::size_t len = 1;
  if (strchr (suffixes, '0'))
    {
      if (p[1] == 'i' && p[2] == 'B')
        len = 3;
      else if (p[1] == 'B' || p[1] == 'D')
        {
          base = 1000;
          len = 2;
        }
    }
  int power;
  std::uintmax_t factor = base;
  switch (*p)
    {
    case 'b':
      factor = 512;
      power = 1;
      break;
    case 'B':
      factor = 1024;
      power = 1;
      break;
    case 'c':
      power = 0;
      break;
    case 'w':
      factor = 2;
      power = 1;
      break;
    case 'k':
    case 'K':
      power = 1;
      break;
    case 'm':
    case 'M':
      power = 2;
      break;
    case 'g':
    case 'G':
      power = 3;
      break;
    case 't':
    case 'T':
      power = 4;
      break;
    case 'P':
      power = 5;
      break;
    case 'E':
      power = 6;
      break;
    case 'Z':
      power = 7;
      break;
    case 'Y':
      power = 8;
      break;
    default:
      return { code | LONGINT_INVALID_SUFFIX_CHAR, v, true,
               std::size_t (p - s) };
    }
  for (int i = 0; i < power; i++)
    if (scale (&v, factor))
      code |= LONGINT_OVERFLOW;
  p += len;
  if (*p)
    code |= LONGINT_INVALID_SUFFIX_CHAR;
  return { code, v, true, std::size_t (p - s) };
}

template <typename T>
Outcome
convert (strtol_error (*fn) (const char *, char **, int, T *, const char *),
         const char *s, bool want_ptr, int base, const char *suffixes,
         T sentinel)
{
  T val = sentinel;
  char *end = nullptr;
  Outcome o;
  o.code = fn (s, want_ptr ? &end : nullptr, base, &val, suffixes);
  o.value = val;
  o.stored = val != sentinel;
  o.stop = end ? std::size_t (end - s) : 0;
  return o;
}

template <typename T>
void
check (strtol_error (*fn) (const char *, char **, int, T *, const char *),
       const std::string &text, bool want_ptr, int base, const char *suffixes)
{
  const char *s = text.c_str ();
  const T max = std::numeric_limits<T>::max ();
  // Two sentinels tell "nothing stored" from "stored the sentinel's value".
  Outcome a = convert<T> (fn, s, want_ptr, base, suffixes, T (12345));
  Outcome b = convert<T> (fn, s, want_ptr, base, suffixes, T (54321));
  if (a.code != b.code)
    fail ("two calls disagree", text, suffixes, base, b);
  bool stored = a.stored || b.stored;
  if (stored && a.value != b.value && a.stored && b.stored)
    fail ("two calls store different values", text, suffixes, base, b);
  Outcome got = a.stored ? a : b;
  got.stored = stored;

  if (got.code < 0 || got.code > LONGINT_INVALID)
    fail ("unknown result code", text, suffixes, base, got);
  if (got.code == LONGINT_INVALID && stored)
    fail ("LONGINT_INVALID stored a value", text, suffixes, base, got);
  if (got.code != LONGINT_INVALID && !a.stored && !b.stored)
    fail ("a valid result stored nothing", text, suffixes, base, got);
  if ((got.code & LONGINT_OVERFLOW) && got.value != max)
    fail ("overflow without the maximum", text, suffixes, base, got);
  if (want_ptr && got.code != LONGINT_INVALID && got.stop > text.size ())
    fail ("end pointer past the text", text, suffixes, base, got);
  if (want_ptr && got.code == LONGINT_OK && suffixes
      && got.stop != text.size ())
    fail ("OK with text left over", text, suffixes, base, got);

  if (got.code == LONGINT_OK)
    {
      // The value written out in decimal must come back unchanged.
      char buf[32];
      snprintf (buf, sizeof buf, "%ju", std::uintmax_t (got.value));
      Outcome again = convert<T> (fn, buf, true, 10, "", T (0));
      if (again.code != LONGINT_OK || again.value != got.value
          || again.stop != strlen (buf))
        fail ("an OK value does not parse back", text, suffixes, base, again);
    }

  if (base == 10 && max == UINTMAX_MAX)
    {
      Outcome want = reference (s, suffixes);
      if (want.code != got.code || (want.stored && want.value != got.value)
          || (want_ptr && want.code != LONGINT_INVALID
              && want.stop != got.stop))
        {
          fprintf (stderr, "reference: code %d value %ju stop %zu\n",
                   want.code, want.value, want.stop);
          fail ("differs from the reference", text, suffixes, base, got);
        }
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 3)
    return 0;
  const char *suffixes
      = suffix_sets[data[0] % (sizeof suffix_sets / sizeof *suffix_sets)];
  int base = bases[data[1] % (sizeof bases / sizeof *bases)];
  if (base == 1)
    base = data[1] % 37; // any legal base, now and then
  if (base == 1)
    base = 10;
  const bool want_ptr = data[2] & 1;
  std::string text (reinterpret_cast<const char *> (data + 3), size - 3);
  text.resize (strlen (text.c_str ()));

  check<std::uintmax_t> (xstrtoumax, text, want_ptr, base, suffixes);
  check<unsigned long> (xstrtoul, text, want_ptr, base, suffixes);
  return 0;
}
