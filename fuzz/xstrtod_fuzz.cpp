// Fuzz target for xstrtod and c_strtod: the verdict, the stored value and the
// end pointer must be exactly what the C library's conversion implies, and
// c_strtod must leave the numeric locale and the conversion's errno alone.
//
// Input: byte 0 picks the converter (bit 0), whether an end pointer is passed
// (bit 1) and the locale (bit 2: C or C.UTF-8); the rest is the text.
#include "lib/c_strtod.hpp"
#include "lib/xstrtod.hpp"

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lorp;

namespace {

[[noreturn]] void
fail (const char *what, const std::string &text)
{
  fprintf (stderr, "xstrtod: %s\n  text [%s]\n", what, text.c_str ());
  abort ();
}

bool
same_double (double a, double b)
{
  return memcmp (&a, &b, sizeof a) == 0;
}

void
use_locale (bool utf8)
{
  static int current = -1;
  if (current != int (utf8))
    {
      if (!setlocale (LC_ALL, utf8 ? "C.UTF-8" : "C"))
        setlocale (LC_ALL, "C");
      current = utf8;
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 1)
    return 0;
  const bool use_c_strtod = data[0] & 1;
  const bool want_ptr = data[0] & 2;
  use_locale (data[0] & 4);
  std::string text (reinterpret_cast<const char *> (data + 1), size - 1);
  text.resize (strlen (text.c_str ()));
  const char *s = text.c_str ();

  // What the C library says; the numeric locales used here both have '.'.
  errno = 0;
  char *lib_end;
  const double lib_val = strtod (s, &lib_end);
  const int lib_errno = errno;

  const std::string locale_before = setlocale (LC_NUMERIC, nullptr);
  errno = 0;
  char *c_end;
  const double c_val = c_strtod (s, &c_end);
  if (errno != lib_errno)
    fail ("c_strtod changed the conversion's errno", text);
  if (locale_before != setlocale (LC_NUMERIC, nullptr))
    fail ("c_strtod did not restore the numeric locale", text);
  if (!same_double (c_val, lib_val) || c_end != lib_end)
    fail ("c_strtod differs from strtod", text);

  double result = -12345.0;
  const char *end = s + 1;
  const bool ok = xstrtod (s, want_ptr ? &end : nullptr, &result,
                           use_c_strtod ? c_strtod : strtod);

  const bool number = lib_end != s;
  const bool whole = *lib_end == '\0';
  const bool overflow = lib_val != 0 && lib_errno == ERANGE;
  const bool want_ok = number && (want_ptr || whole) && !overflow;
  if (ok != want_ok)
    fail (ok ? "accepted an invalid text" : "refused a valid text", text);
  if (!same_double (result, lib_val))
    fail ("stored a value other than the conversion's", text);
  if (want_ptr && end != lib_end)
    fail ("end pointer differs from the conversion's", text);
  return 0;
}
