// Fuzz target for the quoting functions, in the C and the C.UTF-8 locales:
// no write past the buffer, the returned length is what a large enough
// buffer receives, a short buffer gets a prefix of it, the slot and heap
// variants agree with the buffer variant, errno survives, and the c and
// escape styles decode back to the input.
//
// Input: byte 0 the style; byte 1 the flags (bits 0-2), the locale (bit 3),
// whether the text is NUL-terminated (bit 4) and whether extra characters are
// to be quoted (bit 5); byte 2 picks a short buffer size and a slot number;
// then, with bit 5, a count (0-3) and that many characters; then, for the
// custom style, two lengths (0-3) and the two marks; the rest is the text.
#include "lib/quotearg.hpp"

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

struct Input
{
  const std::uint8_t *p;
  std::size_t n;

  bool
  take (std::size_t k, std::string *out)
  {
    if (k > n)
      return false;
    out->assign (reinterpret_cast<const char *> (p), k);
    p += k;
    n -= k;
    return true;
  }
  int
  byte ()
  {
    if (n == 0)
      return -1;
    n--;
    return *p++;
  }
};

struct Case
{
  quoting_style style;
  int flags;
  bool utf8;
  bool terminated; // argsize SIZE_MAX: the text ends at its first NUL
  std::string quoted_too;
  std::string left, right;
  std::string text;
};

std::string
show (const std::string &s)
{
  std::string r;
  for (unsigned char c : s)
    {
      char buf[8];
      if (c >= 0x20 && c < 0x7f && c != '\\')
        r += char (c);
      else
        {
          snprintf (buf, sizeof buf, "\\x%02x", c);
          r += buf;
        }
    }
  return r;
}

[[noreturn]] void
fail (const char *what, const Case &c, const std::string &got = "",
      const std::string &want = "")
{
  fprintf (stderr,
           "quotearg: %s\n  style %d flags %d locale %s terminated %d\n"
           "  quoted too [%s] left [%s] right [%s]\n  text [%s]\n"
           "  got  [%s]\n  want [%s]\n",
           what, c.style, c.flags, c.utf8 ? "C.UTF-8" : "C", c.terminated,
           show (c.quoted_too).c_str (), show (c.left).c_str (),
           show (c.right).c_str (), show (c.text).c_str (),
           show (got).c_str (), show (want).c_str ());
  abort ();
}

void
use_locale (bool utf8)
{
  static int current = -1;
  if (current != int (utf8))
    {
      if (!setlocale (LC_ALL, utf8 ? "C.UTF-8" : "C"))
        {
          fprintf (stderr, "quotearg: no C.UTF-8 locale\n");
          abort ();
        }
      current = utf8;
    }
}

quoting_options
options_of (const Case &c, int extra_flags)
{
  quoting_options o{};
  o.style = c.style;
  o.flags = c.flags | extra_flags;
  for (char ch : c.quoted_too)
    set_char_quoting (&o, ch, 1);
  if (c.style == custom_quoting_style)
    set_custom_quoting (&o, c.left.c_str (), c.right.c_str ());
  return o;
}

// Quote into a heap buffer of exactly size bytes, so that AddressSanitizer
// sees any byte written past it.
std::string
quote_into (const Case &c, const quoting_options &o, std::size_t size,
            std::size_t *len)
{
  const std::size_t argsize = c.terminated ? SIZE_MAX : c.text.size ();
  char *buf = static_cast<char *> (malloc (size ? size : 1));
  memset (buf, 0x5a, size);
  errno = 4242;
  *len = quotearg_buffer (size ? buf : nullptr, size, c.text.data (), argsize,
                          &o);
  if (errno != 4242)
    fail ("quotearg_buffer changed errno", c);
  std::string r (buf, size);
  free (buf);
  return r;
}

// The text as the quoting saw it.
std::string
effective_text (const Case &c)
{
  return c.terminated ? std::string (c.text.c_str ()) : c.text;
}

// Undo the escapes of the c and escape styles.  In the c style "" is the
// empty gap that splits a trigraph.
bool
decode (const std::string &s, bool c_style, std::string *out)
{
  out->clear ();
  for (std::size_t i = 0; i < s.size ();)
    {
      char ch = s[i];
      if (c_style && ch == '"')
        {
          if (i + 1 < s.size () && s[i + 1] == '"')
            {
              i += 2;
              continue;
            }
          return false; // an unescaped closing mark inside
        }
      if (ch != '\\')
        {
          *out += ch;
          i++;
          continue;
        }
      if (++i == s.size ())
        return false;
      ch = s[i];
      if (ch >= '0' && ch <= '7')
        {
          int v = 0, k = 0;
          while (k < 3 && i < s.size () && s[i] >= '0' && s[i] <= '7')
            v = v * 8 + (s[i++] - '0'), k++;
          if (v > 255)
            return false;
          *out += char (v);
          continue;
        }
      i++;
      switch (ch)
        {
        case 'a':
          *out += '\a';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'v':
          *out += '\v';
          break;
        default:
          if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')
              || (ch >= '0' && ch <= '9'))
            return false; // no such escape is ever written
          *out += ch;
        }
    }
  return true;
}

bool
has_alnum (const std::string &s)
{
  for (unsigned char ch : s)
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')
        || (ch >= '0' && ch <= '9'))
      return true;
  return false;
}

void
check_decoding (const Case &c, const std::string &full)
{
  const bool c_style
      = c.style == c_quoting_style || c.style == c_maybe_quoting_style;
  if (!c_style && c.style != escape_quoting_style)
    return;
  // An extra letter or digit turns into an escape of its own.
  if (has_alnum (c.quoted_too))
    return;
  const std::string text = effective_text (c);
  const bool elided
      = c.style == c_maybe_quoting_style
        || (c.style == c_quoting_style && (c.flags & quote_flag_elide_outer));
  std::string body = full;
  if (c_style)
    {
      if (full.size () >= 2 && full.front () == '"' && full.back () == '"')
        body = full.substr (1, full.size () - 2);
      else if (!elided)
        fail ("c style without its quotation marks", c, full);
      else
        {
          // Nothing needed quoting, so nothing was escaped either.
          if (full != text)
            fail ("unquoted c-style output differs from the text", c, full,
                  text);
          return;
        }
    }
  std::string decoded;
  if (!decode (body, c_style, &decoded))
    fail ("output does not decode", c, full);
  if (decoded != text)
    fail ("output decodes to another text", c, decoded, text);
}

void
check_marks (const Case &c, const std::string &full)
{
  if (c.flags & quote_flag_elide_outer)
    return;
  std::string left, right;
  switch (c.style)
    {
    case shell_always_quoting_style:
      left = right = "'";
      break;
    case c_quoting_style:
      left = right = "\"";
      break;
    case locale_quoting_style:
      left = c.utf8 ? "\xe2\x80\x98" : "'";
      right = c.utf8 ? "\xe2\x80\x99" : "'";
      break;
    case clocale_quoting_style:
      left = c.utf8 ? "\xe2\x80\x98" : "\"";
      right = c.utf8 ? "\xe2\x80\x99" : "\"";
      break;
    case custom_quoting_style:
      left = c.left;
      right = c.right;
      break;
    default:
      return;
    }
  if (full.size () < left.size () + right.size ()
      || full.compare (0, left.size (), left) != 0
      || full.compare (full.size () - right.size (), right.size (), right)
             != 0)
    fail ("quotation marks missing", c, full, left + "..." + right);
}

// The slot functions quote with the options' flags plus elide-NUL, into
// buffers that the module owns; one slot does not disturb another.
void
check_slots (const Case &c, int slot)
{
  const std::size_t argsize = c.terminated ? SIZE_MAX : c.text.size ();
  std::size_t len;
  errno = 4343;
  std::string got;
  Case plain = c;
  plain.flags = 0;
  plain.quoted_too.clear ();
  quoting_options o = options_of (plain, quote_flag_elide_nul);
  std::size_t n = quotearg_buffer (nullptr, 0, c.text.data (), argsize, &o);
  std::string want = quote_into (plain, o, n + 1, &len).substr (0, n);
  errno = 4343;
  if (c.style == custom_quoting_style)
    got = quotearg_n_custom_mem (slot, c.left.c_str (), c.right.c_str (),
                                 c.text.data (), argsize);
  else
    got = quotearg_n_style_mem (slot, c.style, c.text.data (), argsize);
  if (errno != 4343)
    fail ("a slot function changed errno", c);
  if (got != want.c_str ())
    fail ("slot result differs from the buffer result", c, got, want);

  // quote () in another slot must leave this one alone.
  const char *kept
      = c.style == custom_quoting_style
            ? quotearg_n_custom_mem (slot, c.left.c_str (), c.right.c_str (),
                                     c.text.data (), argsize)
            : quotearg_n_style_mem (slot, c.style, c.text.data (), argsize);
  std::string copy = kept;
  const char *other = quote_n_mem (slot + 1, c.text.data (), argsize);
  quoting_options lo{};
  lo.style = locale_quoting_style;
  lo.flags = quote_flag_elide_nul;
  n = quotearg_buffer (nullptr, 0, c.text.data (), argsize, &lo);
  want = quote_into (plain, lo, n + 1, &len).substr (0, n);
  if (want != other)
    fail ("quote_n_mem differs from the locale style", c, other, want);
  if (copy != kept)
    fail ("a call on another slot changed this slot", c, kept, copy);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  Input in{ data, size };
  int b0 = in.byte (), b1 = in.byte (), b2 = in.byte ();
  if (b2 < 0)
    return 0;
  Case c;
  c.style = static_cast<quoting_style> (b0 % 9);
  c.flags = b1 & 7;
  c.utf8 = b1 & 8;
  c.terminated = b1 & 16;
  if (b1 & 32)
    {
      int k = in.byte ();
      if (k < 0 || !in.take (k % 4, &c.quoted_too))
        return 0;
    }
  if (c.style == custom_quoting_style)
    {
      int l = in.byte (), r = in.byte ();
      if (r < 0 || !in.take (l % 4, &c.left) || !in.take (r % 4, &c.right))
        return 0;
      // Marks are C strings.
      c.left.resize (strlen (c.left.c_str ()));
      c.right.resize (strlen (c.right.c_str ()));
    }
  in.take (in.n, &c.text);
  use_locale (c.utf8);

  const quoting_options o = options_of (c, 0);
  std::size_t n;
  quote_into (c, o, 0, &n);

  std::size_t len;
  std::string full = quote_into (c, o, n + 1, &len);
  if (len != n)
    fail ("lengths differ between a null and a large buffer", c);
  if (full[n] != '\0')
    fail ("no terminating NUL in a large enough buffer", c, full);
  full.resize (n);
  // Only the styles without backslash escapes may copy a NUL.
  const bool raw_nul
      = (c.style == literal_quoting_style || c.style == shell_quoting_style
         || c.style == shell_always_quoting_style)
        && !(c.flags & quote_flag_elide_nul);
  if (!raw_nul && memchr (full.data (), '\0', n))
    fail ("a NUL in the output", c, full);

  // Short buffers: a prefix of the full result, and the full length.
  const std::size_t sizes[] = { 1, n / 2, n, std::size_t (b2) % (n + 1) };
  for (std::size_t k : sizes)
    {
      if (k == 0 || k > n)
        continue;
      std::string part = quote_into (c, o, k, &len);
      if (len != n)
        fail ("a short buffer changed the returned length", c);
      if (part != full.substr (0, k))
        fail ("a short buffer did not get a prefix", c, part,
              full.substr (0, k));
    }

  // The heap variant: the exact length, the same bytes.
  std::size_t heap_len = 0;
  errno = 4444;
  char *heap = quotearg_alloc_mem (
      c.text.data (), c.terminated ? SIZE_MAX : c.text.size (), &heap_len, &o);
  if (errno != 4444)
    fail ("quotearg_alloc_mem changed errno", c);
  if (heap_len != n || memcmp (heap, full.data (), n) != 0 || heap[n] != '\0')
    fail ("quotearg_alloc_mem differs", c, std::string (heap, heap_len), full);
  free (heap);

  check_decoding (c, full);
  check_marks (c, full);
  check_slots (c, b2 % 6);
  return 0;
}
