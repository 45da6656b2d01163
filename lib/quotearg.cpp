#include "lib/quotearg.hpp"

#include "lib/c_strcasecmp.hpp"
#include "lib/gettext.hpp"
#include "lib/localcharset.hpp"
#include "lib/xmalloc.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace lorp {

char const *const quoting_style_args[]
    = { "literal", "shell",  "shell-always", "c",    "c-maybe",
        "escape",  "locale", "clocale",      nullptr };

enum quoting_style const quoting_style_vals[]
    = { literal_quoting_style,      shell_quoting_style,
        shell_always_quoting_style, c_quoting_style,
        c_maybe_quoting_style,      escape_quoting_style,
        locale_quoting_style,       clocale_quoting_style };

namespace {

quoting_options default_quoting_options;

quoting_options quote_quoting_options
    = { locale_quoting_style, 0, {}, nullptr, nullptr };

quoting_options *
options_or_default (quoting_options *o)
{
  return o ? o : &default_quoting_options;
}

quoting_options const *
options_or_default (quoting_options const *o)
{
  return o ? o : &default_quoting_options;
}

// Every style but the custom one can be named by its value alone.
quoting_options
quoting_options_from_style (enum quoting_style style)
{
  if (style == custom_quoting_style)
    abort ();
  quoting_options o = {};
  o.style = style;
  return o;
}

// The catalogue may give any marks; without one, the encoding decides
// whether typographic marks can be shown at all.
char const *
gettext_quote (char const *msgid, enum quoting_style s)
{
  char const *translation = _ (msgid);
  if (strcmp (translation, msgid) != 0)
    return translation;

  char const *locale_code = locale_charset ();
  if (c_strcasecmp (locale_code, "UTF-8") == 0)
    return msgid[0] == '`' ? "\xe2\x80\x98" : "\xe2\x80\x99";
  if (c_strcasecmp (locale_code, "GB18030") == 0)
    return msgid[0] == '`' ? "\xa1\xae" : "\xa1\xaf";
  return s == clocale_quoting_style ? "\"" : "'";
}

std::size_t quotearg_buffer_restyled (char *buffer, std::size_t buffersize,
                                      char const *arg, std::size_t argsize,
                                      enum quoting_style quoting_style,
                                      int flags,
                                      unsigned int const *quote_these_too,
                                      char const *left_quote,
                                      char const *right_quote);

// What became of a byte of the text.
enum class Step
{
  stored,   // its output is written; go on after it
  ordinary, // store it as it is, unless the bitmap or the right mark say no
  restart   // the text needs its outer quotation marks after all
};

// One pass of the quoting algorithm over one text.  A pass that finds a
// byte needing the outer marks while they are being elided gives up, and
// the caller starts a fresh pass with the marks.
struct Quoting_pass
{
  char *buffer;
  std::size_t buffersize;
  std::size_t len = 0;
  char const *arg;
  std::size_t argsize;
  enum quoting_style style;
  int flags;
  unsigned int const *quote_these_too;
  char const *left_quote;
  char const *right_quote;
  bool elide = false;
  bool backslash = false;
  char const *quote_string = nullptr;
  std::size_t quote_string_len = 0;

  // Past the end of the buffer only the length is counted, so that the
  // caller learns how much room the whole text needs.
  void
  store (unsigned char c)
  {
    if (len < buffersize)
      buffer[len] = c;
    len++;
  }

  void
  store_string (char const *s)
  {
    for (; *s; s++)
      store (*s);
  }

  void
  store_octal (unsigned char c)
  {
    store ('\\');
    store ('0' + (c >> 6));
    store ('0' + ((c >> 3) & 7));
    store ('0' + (c & 7));
  }

  bool
  at_end (std::size_t i) const
  {
    return argsize == SIZE_MAX ? arg[i] == '\0' : i == argsize;
  }

  void
  measure_arg ()
  {
    if (argsize == SIZE_MAX)
      argsize = strlen (arg);
  }

  bool
  shell_elided () const
  {
    return style == shell_always_quoting_style && elide;
  }

  void set_up ();
  bool closing_mark_at (std::size_t i);
  Step escape (unsigned char letter, bool shell_special);
  Step other_byte (std::size_t &i, bool is_right_quote);
  Step quote_byte (std::size_t &i, unsigned char &c, bool is_right_quote);
  bool run ();
};

void
Quoting_pass::set_up ()
{
  elide = flags & quote_flag_elide_outer;
  switch (style)
    {
    case shell_quoting_style:
      style = shell_always_quoting_style;
      elide = true;
      [[fallthrough]];
    case shell_always_quoting_style:
      if (!elide)
        store ('\'');
      quote_string = "'";
      quote_string_len = 1;
      break;

    case c_maybe_quoting_style:
      style = c_quoting_style;
      elide = true;
      [[fallthrough]];
    case c_quoting_style:
      if (!elide)
        store ('"');
      backslash = true;
      quote_string = "\"";
      quote_string_len = 1;
      break;

    case escape_quoting_style:
      backslash = true;
      elide = false;
      break;

    case literal_quoting_style:
      elide = false;
      break;

    case locale_quoting_style:
    case clocale_quoting_style:
      left_quote = gettext_quote (N_ ("`"), style);
      right_quote = gettext_quote (N_ ("'"), style);
      [[fallthrough]];
    case custom_quoting_style:
      if (!left_quote || !right_quote)
        abort ();
      if (!elide)
        store_string (left_quote);
      backslash = true;
      quote_string = right_quote;
      quote_string_len = strlen (right_quote);
      break;

    default:
      abort ();
    }
}

bool
Quoting_pass::closing_mark_at (std::size_t i)
{
  if (!backslash || quote_string_len == 0)
    return false;
  // A one-byte mark is compared against a byte known to be in the text;
  // a longer one needs the length to stay inside it.
  if (quote_string_len > 1)
    measure_arg ();
  return i + quote_string_len <= argsize
         && memcmp (arg + i, quote_string, quote_string_len) == 0;
}

// The bytes that have a letter escape in C; shell_special says whether the
// byte alone also forces the shell style's apostrophes.
Step
Quoting_pass::escape (unsigned char letter, bool shell_special)
{
  if (shell_special && shell_elided ())
    return Step::restart;
  if (!backslash)
    return Step::ordinary;
  if (elide)
    return Step::restart;
  store ('\\');
  store (letter);
  return Step::stored;
}

// A byte outside the portable set: it may begin a multibyte character, and
// whether it is shown as it is depends on the locale.
Step
Quoting_pass::other_byte (std::size_t &i, bool is_right_quote)
{
  std::size_t m;
  bool printable;

  if (MB_CUR_MAX == 1)
    {
      m = 1;
      printable = isprint (static_cast<unsigned char> (arg[i]));
    }
  else
    {
      measure_arg ();
      mbstate_t mbstate = {};
      m = 0;
      printable = true;
      do
        {
          wchar_t w;
          std::size_t bytes
              = mbrtowc (&w, arg + i + m, argsize - (i + m), &mbstate);
          if (bytes == 0)
            break;
          if (bytes == static_cast<std::size_t> (-1))
            {
              printable = false;
              break;
            }
          if (bytes == static_cast<std::size_t> (-2))
            {
              // An incomplete character at the end runs to the end: no
              // later byte can complete it.
              printable = false;
              while (i + m < argsize && arg[i + m])
                m++;
              break;
            }
          // Unquoted shell text must not let a trailing byte be read as
          // one of the characters that mean something to the shell.
          if (shell_elided ())
            for (std::size_t j = 1; j < bytes; j++)
              if (memchr ("[\\^`|", arg[i + m + j], 5))
                return Step::restart;
          if (!iswprint (w))
            printable = false;
          m += bytes;
        }
      while (!mbsinit (&mbstate));
      if (m == 0)
        m = 1;
    }

  if (m == 1 && (printable || !backslash))
    return Step::ordinary;

  for (std::size_t k = 0; k < m; k++)
    {
      unsigned char b = arg[i + k];
      if (backslash && !printable)
        {
          if (elide)
            return Step::restart;
          store_octal (b);
        }
      else
        {
          if (k == 0 && is_right_quote)
            store ('\\');
          store (b);
        }
    }
  i += m - 1;
  return Step::stored;
}

Step
Quoting_pass::quote_byte (std::size_t &i, unsigned char &c,
                          bool is_right_quote)
{
  switch (c)
    {
    case '\0':
      if (backslash)
        {
          if (elide)
            return Step::restart;
          store ('\\');
          // A digit after the escape would extend it into another value.
          if (i + 1 < argsize && '0' <= arg[i + 1] && arg[i + 1] <= '9')
            {
              store ('0');
              store ('0');
            }
          c = '0';
        }
      else if (flags & quote_flag_elide_nul)
        return Step::stored;
      return Step::ordinary;

    case '?':
      if (shell_elided ())
        return Step::restart;
      if (style == c_quoting_style && (flags & quote_flag_split_trigraphs)
          && i + 2 < argsize && arg[i + 1] == '?'
          && memchr ("!'()-/<=>", arg[i + 2], 9))
        {
          if (elide)
            return Step::restart;
          c = arg[i + 2];
          i += 2;
          store ('?');
          store ('"');
          store ('"');
          store ('?');
        }
      return Step::ordinary;

    case '\a':
      return escape ('a', false);
    case '\b':
      return escape ('b', false);
    case '\f':
      return escape ('f', false);
    case '\v':
      return escape ('v', false);
    case '\n':
      return escape ('n', true);
    case '\r':
      return escape ('r', true);
    case '\t':
      return escape ('t', true);

    case '\\':
      // Unquoted C-like text has no escapes, so a backslash there is
      // read as itself.
      if (backslash && elide && quote_string_len)
        {
          store (c);
          return Step::stored;
        }
      return escape ('\\', true);

    case '{':
    case '}':
      if (!(argsize == SIZE_MAX ? arg[1] == '\0' : argsize == 1))
        return Step::ordinary;
      [[fallthrough]];
    case '#':
    case '~':
      if (i != 0)
        return Step::ordinary;
      [[fallthrough]];
    case ' ':
    case '!':
    case '"':
    case '$':
    case '&':
    case '(':
    case ')':
    case '*':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case '^':
    case '`':
    case '|':
      return shell_elided () ? Step::restart : Step::ordinary;

    case '\'':
      if (style == shell_always_quoting_style)
        {
          if (elide)
            return Step::restart;
          store ('\'');
          store ('\\');
          store ('\'');
        }
      return Step::ordinary;

    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ']':
    case '_':
      return Step::ordinary;

    default:
      if (('0' <= c && c <= '9') || ('A' <= c && c <= 'Z')
          || ('a' <= c && c <= 'z'))
        return Step::ordinary;
      return other_byte (i, is_right_quote);
    }
}

bool
Quoting_pass::run ()
{
  set_up ();

  for (std::size_t i = 0; !at_end (i); i++)
    {
      bool is_right_quote = false;
      if (closing_mark_at (i))
        {
          if (elide)
            return false;
          is_right_quote = true;
        }

      unsigned char c = arg[i];
      switch (quote_byte (i, c, is_right_quote))
        {
        case Step::restart:
          return false;
        case Step::stored:
          continue;
        case Step::ordinary:
          break;
        }

      if (is_right_quote
          || ((backslash || elide) && quote_these_too
              && ((quote_these_too[c / INT_BITS] >> (c % INT_BITS)) & 1)))
        {
          if (elide)
            return false;
          store ('\\');
        }
      store (c);
    }

  // An empty word would vanish on a shell command line.
  if (len == 0 && shell_elided ())
    return false;

  if (quote_string && !elide)
    store_string (quote_string);
  if (len < buffersize)
    buffer[len] = '\0';
  return true;
}

// Writes the quoted form of the argsize bytes at arg (up to the first NUL
// when argsize is SIZE_MAX) into buffer, as far as buffersize allows, and
// returns the length of the whole quoted form.
std::size_t
quotearg_buffer_restyled (char *buffer, std::size_t buffersize,
                          char const *arg, std::size_t argsize,
                          enum quoting_style quoting_style, int flags,
                          unsigned int const *quote_these_too,
                          char const *left_quote, char const *right_quote)
{
  Quoting_pass pass{ buffer,     buffersize,    0,     arg,
                     argsize,    quoting_style, flags, quote_these_too,
                     left_quote, right_quote };
  if (pass.run ())
    return pass.len;

  // The set-up has turned "shell" and "c-maybe" into the styles they elide
  // the marks of; asking those again with the marks cannot recurse further.
  return quotearg_buffer_restyled (buffer, buffersize, arg, pass.argsize,
                                   pass.style, flags & ~quote_flag_elide_outer,
                                   nullptr, left_quote, right_quote);
}

struct slotvec
{
  std::size_t size;
  char *val;
};

// Slot 0 needs no allocation for the short names most messages show.
char slot0[256];
slotvec slotvec0 = { sizeof slot0, slot0 };
slotvec *slotvecs = &slotvec0;
unsigned int nslots = 1;

void
grow_slots (int n)
{
  bool preallocated = slotvecs == &slotvec0;
  std::size_t new_nslots = static_cast<std::size_t> (n) + 1;
  slotvec *sv = static_cast<slotvec *> (
      xnrealloc (preallocated ? nullptr : slotvecs, new_nslots, sizeof *sv));
  if (preallocated)
    *sv = slotvec0;
  memset (sv + nslots, 0, (new_nslots - nslots) * sizeof *sv);
  slotvecs = sv;
  nslots = new_nslots;
}

// The result stays valid until the next call with the same slot number.
char *
quotearg_n_options (int n, char const *arg, std::size_t argsize,
                    quoting_options const *options)
{
  int e = errno;
  if (n < 0)
    abort ();
  if (nslots <= static_cast<unsigned int> (n))
    grow_slots (n);

  slotvec &slot = slotvecs[n];
  int flags = options->flags | quote_flag_elide_nul;
  std::size_t qsize = quotearg_buffer_restyled (
      slot.val, slot.size, arg, argsize, options->style, flags,
      options->quote_these_too, options->left_quote, options->right_quote);
  if (slot.size <= qsize)
    {
      slot.size = qsize + 1;
      if (slot.val != slot0)
        free (slot.val);
      slot.val = xcharalloc (slot.size);
      quotearg_buffer_restyled (
          slot.val, slot.size, arg, argsize, options->style, flags,
          options->quote_these_too, options->left_quote, options->right_quote);
    }

  errno = e;
  return slot.val;
}

}  // namespace

struct quoting_options *
clone_quoting_options (struct quoting_options *o)
{
  int e = errno;
  quoting_options *p = static_cast<quoting_options *> (
      xmemdup (options_or_default (o), sizeof *p));
  errno = e;
  return p;
}

enum quoting_style
get_quoting_style (struct quoting_options const *o)
{
  return options_or_default (o)->style;
}

void
set_quoting_style (struct quoting_options *o, enum quoting_style s)
{
  options_or_default (o)->style = s;
}

int
set_char_quoting (struct quoting_options *o, char c, int i)
{
  unsigned char uc = c;
  unsigned int *p = options_or_default (o)->quote_these_too + uc / INT_BITS;
  int shift = uc % INT_BITS;
  int r = (*p >> shift) & 1;
  *p ^= static_cast<unsigned int> ((i & 1) ^ r) << shift;
  return r;
}

int
set_quoting_flags (struct quoting_options *o, int i)
{
  o = options_or_default (o);
  int r = o->flags;
  o->flags = i;
  return r;
}

void
set_custom_quoting (struct quoting_options *o, char const *left_quote,
                    char const *right_quote)
{
  o = options_or_default (o);
  o->style = custom_quoting_style;
  if (!left_quote || !right_quote)
    abort ();
  o->left_quote = left_quote;
  o->right_quote = right_quote;
}

std::size_t
quotearg_buffer (char *buffer, std::size_t buffersize, char const *arg,
                 std::size_t argsize, struct quoting_options const *o)
{
  quoting_options const *p = options_or_default (o);
  int e = errno;
  std::size_t r = quotearg_buffer_restyled (
      buffer, buffersize, arg, argsize, p->style, p->flags, p->quote_these_too,
      p->left_quote, p->right_quote);
  errno = e;
  return r;
}

char *
quotearg_alloc (char const *arg, std::size_t argsize,
                struct quoting_options const *o)
{
  return quotearg_alloc_mem (arg, argsize, nullptr, o);
}

// A caller that gets no length back can only find the end at a NUL, so
// NUL bytes of the text are dropped for it.
char *
quotearg_alloc_mem (char const *arg, std::size_t argsize, std::size_t *size,
                    struct quoting_options const *o)
{
  quoting_options const *p = options_or_default (o);
  int e = errno;
  int flags = p->flags | (size ? 0 : quote_flag_elide_nul);
  std::size_t bufsize = quotearg_buffer_restyled (
                            nullptr, 0, arg, argsize, p->style, flags,
                            p->quote_these_too, p->left_quote, p->right_quote)
                        + 1;
  char *buf = xcharalloc (bufsize);
  quotearg_buffer_restyled (buf, bufsize, arg, argsize, p->style, flags,
                            p->quote_these_too, p->left_quote, p->right_quote);
  errno = e;
  if (size)
    *size = bufsize - 1;
  return buf;
}

void
quotearg_free ()
{
  for (unsigned int i = 1; i < nslots; i++)
    free (slotvecs[i].val);
  if (slotvecs[0].val != slot0)
    free (slotvecs[0].val);
  if (slotvecs != &slotvec0)
    free (slotvecs);
  slotvec0.size = sizeof slot0;
  slotvec0.val = slot0;
  slotvecs = &slotvec0;
  nslots = 1;
}

char *
quotearg_n (int n, char const *arg)
{
  return quotearg_n_options (n, arg, SIZE_MAX, &default_quoting_options);
}

char *
quotearg_n_mem (int n, char const *arg, std::size_t argsize)
{
  return quotearg_n_options (n, arg, argsize, &default_quoting_options);
}

char *
quotearg (char const *arg)
{
  return quotearg_n (0, arg);
}

char *
quotearg_mem (char const *arg, std::size_t argsize)
{
  return quotearg_n_mem (0, arg, argsize);
}

char *
quotearg_n_style (int n, enum quoting_style s, char const *arg)
{
  quoting_options const o = quoting_options_from_style (s);
  return quotearg_n_options (n, arg, SIZE_MAX, &o);
}

char *
quotearg_n_style_mem (int n, enum quoting_style s, char const *arg,
                      std::size_t argsize)
{
  quoting_options const o = quoting_options_from_style (s);
  return quotearg_n_options (n, arg, argsize, &o);
}

char *
quotearg_style (enum quoting_style s, char const *arg)
{
  return quotearg_n_style (0, s, arg);
}

char *
quotearg_style_mem (enum quoting_style s, char const *arg, std::size_t argsize)
{
  return quotearg_n_style_mem (0, s, arg, argsize);
}

char *
quotearg_char_mem (char const *arg, std::size_t argsize, char ch)
{
  quoting_options options = default_quoting_options;
  set_char_quoting (&options, ch, 1);
  return quotearg_n_options (0, arg, argsize, &options);
}

char *
quotearg_char (char const *arg, char ch)
{
  return quotearg_char_mem (arg, SIZE_MAX, ch);
}

char *
quotearg_colon (char const *arg)
{
  return quotearg_char (arg, ':');
}

char *
quotearg_colon_mem (char const *arg, std::size_t argsize)
{
  return quotearg_char_mem (arg, argsize, ':');
}

char *
quotearg_n_custom_mem (int n, char const *left_quote, char const *right_quote,
                       char const *arg, std::size_t argsize)
{
  quoting_options o = default_quoting_options;
  set_custom_quoting (&o, left_quote, right_quote);
  return quotearg_n_options (n, arg, argsize, &o);
}

char *
quotearg_n_custom (int n, char const *left_quote, char const *right_quote,
                   char const *arg)
{
  return quotearg_n_custom_mem (n, left_quote, right_quote, arg, SIZE_MAX);
}

char *
quotearg_custom (char const *left_quote, char const *right_quote,
                 char const *arg)
{
  return quotearg_n_custom (0, left_quote, right_quote, arg);
}

char *
quotearg_custom_mem (char const *left_quote, char const *right_quote,
                     char const *arg, std::size_t argsize)
{
  return quotearg_n_custom_mem (0, left_quote, right_quote, arg, argsize);
}

char const *
quote_n_mem (int n, char const *arg, std::size_t argsize)
{
  return quotearg_n_options (n, arg, argsize, &quote_quoting_options);
}

char const *
quote_mem (char const *arg, std::size_t argsize)
{
  return quote_n_mem (0, arg, argsize);
}

char const *
quote_n (int n, char const *arg)
{
  return quote_n_mem (n, arg, SIZE_MAX);
}

char const *
quote (char const *arg)
{
  return quote_n (0, arg);
}

}  // namespace lorp
