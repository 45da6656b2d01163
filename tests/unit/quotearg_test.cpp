/*
 * Compares quoted text byte for byte with expected results over styles, flags, locales, buffer
 * sizes and result slots. Most case tables go through check_quote, check_styles or quote_with,
 * which asks for the length first and then offers exactly that room. The C and UTF-8 cases run in
 * this process under a fixture that sets the locale, while cases that need special environment
 * variables run the quote_probe program and split its output. Slot buffers and default options are
 * shared by the whole process, so a slot's result lasts until that slot is used again, and a test
 * that changes the defaults must restore them.
 */
#include "lib/quotearg.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/locale_gen.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp;
using namespace std::string_literals;

// The typographic marks of UTF-8 locales, U+2018 and U+2019.
const std::string lq = "\xe2\x80\x98";
// Both marks start with the bytes e2 80, so those two alone are a cut-off character; several cases
// below rely on that.
const std::string rq = "\xe2\x80\x99";

// Each fixture puts the process in one locale and gives back the one it
// found, so that the order of tests does not matter.
class QuoteargLocale : public ::testing::Test
{
protected:
  void
  TearDown () override
  {
    setlocale (LC_ALL, saved_.c_str ());
  }

  // False means that the C library does not know the name; the locale in force is then left as it
  // was.
  bool
  use_locale (const char *name)
  {
    return setlocale (LC_ALL, name) != nullptr;
  }

private:
  // Read while the fixture is constructed, before a derived SetUp switches the locale. It must be
  // a copy, as a later setlocale call may overwrite the string it returned.
  std::string saved_ = setlocale (LC_ALL, nullptr);
};

// In the C locale the marks fall back to ASCII, and bytes from 0x80 up count as unprintable.
class QuoteargC : public QuoteargLocale
{
protected:
  void
  SetUp () override
  {
    ASSERT_TRUE (use_locale ("C"));
  }
};

class QuoteargUtf8 : public QuoteargLocale
{
protected:
  void
  SetUp () override
  {
    if (!use_locale ("C.UTF-8"))
      GTEST_SKIP () << "the C library has no C.UTF-8 locale";
  }
};

quoting_options
options (quoting_style style, int flags = 0)
{
  // Zeroing the whole struct first leaves no extra characters marked for quoting and no custom
  // marks set.
  quoting_options o = {};
  o.style = style;
  o.flags = flags;
  return o;
}

// The quoted form as quotearg_buffer gives it to a caller that first asks
// for the length and then offers exactly enough room.
std::string
quote_with (const std::string &arg, const quoting_options &o)
{
  // A null buffer of size 0 is allowed and yields just the length, which leaves out the final NUL.
  std::size_t n = quotearg_buffer (nullptr, 0, arg.data (), arg.size (), &o);
  // One extra byte holds the NUL. It starts as '#', so the check on out[n] proves that the call
  // wrote it.
  std::string out (n + 1, '#');
  EXPECT_EQ (quotearg_buffer (out.data (), out.size (), arg.data (),
                              arg.size (), &o),
             n);
  EXPECT_EQ (out[n], '\0');
  // The NUL is cut off by length, because the quoted text may itself contain NUL bytes in styles
  // that pass them through.
  out.resize (n);
  return out;
}

// Both members are std::string rather than char pointers so that they can carry NUL bytes.
struct Quote_case
{
  std::string arg;
  std::string expected;
};

// quote for texts without NUL, and quote_mem with the explicit length for
// every text: both ways of giving the length must agree.
void
check_quote (const std::vector<Quote_case> &cases)
{
  for (const Quote_case &c : cases)
    {
      SCOPED_TRACE ("arg: " + c.arg);
      // quote finds the end by the first NUL, so "a\0b" would reach it as "a"; such texts go
      // through quote_mem alone.
      if (c.arg.find ('\0') == std::string::npos)
        {
          EXPECT_EQ (quote (c.arg.c_str ()), c.expected);
        }
      EXPECT_EQ (quote_mem (c.arg.data (), c.arg.size ()), c.expected);
    }
}

// The apostrophe is the closing mark here and needs a backslash, while a double quote stays plain.
// Bytes without a letter escape take three octal digits: 0xc3 is 3 * 64 + 0 * 8 + 3, hence \303.
TEST_F (QuoteargC, QuoteUsesApostrophesAndEscapes)
{
  check_quote ({
      { "foo", "'foo'" },
      { "my file", "'my file'" },
      { "it's", "'it\\'s'" },
      { "''", "'\\'\\''" },
      { "a\\b", "'a\\\\b'" },
      { "a\tb", "'a\\tb'" },
      { "\a\b\f\n\r\t\v", "'\\a\\b\\f\\n\\r\\t\\v'" },
      { "\x01", "'\\001'" },
      { "\x0e\x1f", "'\\016\\037'" },
      { "\x1b[0m", "'\\033[0m'" },
      { "\x7f", "'\\177'" },
      { "\xc3\xa9t\xc3\xa9", "'\\303\\251t\\303\\251'" },
      { "\x80\xff", "'\\200\\377'" },
      { "a\xe2\x80", "'a\\342\\200'" },
      { "", "''" },
      { "\"x\"", "'\"x\"'" },
      { "?\?=", "'?\?='" },
      { "#~{}", "'#~{}'" },
      { "{", "'{'" },
      { " !$&()*;<=>[^|`", "' !$&()*;<=>[^|`'" },
      { "%+,-./:]_@09AZaz", "'%+,-./:]_@09AZaz'" },
  });
}

// A NUL is written as the short \0 unless a digit follows, when it is padded to \000: NUL then "7"
// gives \0007. The 9 gets the same padding although it is no octal digit. The literals are split
// so that the compiler does not join the digit to the escape in the source.
TEST_F (QuoteargC, QuoteMemShowsNulBytes)
{
  check_quote ({
      { "a\0b"s, "'a\\0b'" },
      { "\0"s, "'\\0'" },
      { "\0\0"s, "'\\0\\0'" },
      { "a\0"s, "'a\\0'" },
      // A digit after the escape must not become part of it.
      { "a\0"
        "7"s,
        "'a\\0007'" },
      { "\0"
        "9"s,
        "'\\0009'" },
      { "\0x"s, "'\\0x'" },
  });
  // Without a length the text ends at its first NUL.
  EXPECT_STREQ (quote ("x\0y"), "'x'");
}

// A style escapes its own closing mark and leaves the other kind of quote alone: locale gives
// 'a"b' where clocale gives "a\"b".
TEST_F (QuoteargC, FallbackMarksDependOnStyle)
{
  EXPECT_STREQ (quotearg_style (locale_quoting_style, "a\"b"), "'a\"b'");
  EXPECT_STREQ (quotearg_style (clocale_quoting_style, "a\"b"),
                "\"a\\\"b\"");
  EXPECT_STREQ (quotearg_style (clocale_quoting_style, "it's"), "\"it's\"");
  EXPECT_STREQ (quotearg_style (clocale_quoting_style, ""), "\"\"");
  EXPECT_STREQ (quotearg_style (clocale_quoting_style, "a\tb"),
                "\"a\\tb\"");
}

// Printable characters of several bytes pass whole. Invalid, cut-off and control characters are
// shown byte by byte in octal, so \xc2\x85 becomes \302\205. A closing mark inside the text gets
// one backslash in front of its three bytes.
TEST_F (QuoteargUtf8, QuoteUsesTypographicMarks)
{
  check_quote ({
      { "foo", lq + "foo" + rq },
      { "it's", lq + "it's" + rq },
      { "caf\xc3\xa9", lq + "caf\xc3\xa9" + rq },
      { "\xe4\xb8\xad\xe6\x96\x87", lq + "\xe4\xb8\xad\xe6\x96\x87" + rq },
      // Only the closing mark could end the name early.
      { "a" + rq + "b", lq + "a\\" + rq + "b" + rq },
      { rq, lq + "\\" + rq + rq },
      { "x" + rq, lq + "x\\" + rq + rq },
      { "a" + lq + "b", lq + "a" + lq + "b" + rq },
      { "\xff", lq + "\\377" + rq },
      { "ab\xe2\x80", lq + "ab\\342\\200" + rq },
      { "\xe2\x80", lq + "\\342\\200" + rq },
      { "\xf0\x9f", lq + "\\360\\237" + rq },
      { "\xc3", lq + "\\303" + rq },
      { "\xe2\x80x", lq + "\\342\\200x" + rq },
      { "\xc3"
        "a",
        lq + "\\303a" + rq },
      { "\xc0\x80", lq + "\\300\\200" + rq },
      // U+0085, a control character in two bytes.
      { "\xc2\x85", lq + "\\302\\205" + rq },
      { "\x7f", lq + "\\177" + rq },
      { "\x01", lq + "\\001" + rq },
      { "a\tb\n", lq + "a\\tb\\n" + rq },
      { "a\\b", lq + "a\\\\b" + rq },
      { "", lq + rq },
      { "a\0b"s, lq + "a\\0b" + rq },
      { "\xe2\x80\0x"s, lq + "\\342\\200\\0x" + rq },
  });
}

TEST_F (QuoteargUtf8, ExplicitLengthCutsCharacters)
{
  // The length, not the bytes after it, decides where a character ends.
  std::string name = "a" + rq + "b";
  // Three bytes are "a" and two thirds of the mark, which appear as octal. The fourth byte
  // completes the mark, and one backslash in front of it is enough.
  EXPECT_EQ (quote_mem (name.data (), 3), lq + "a\\342\\200" + rq);
  EXPECT_EQ (quote_mem (name.data (), 4), lq + "a\\" + rq + rq);
  EXPECT_EQ (quote_mem (name.data (), 1), lq + "a" + rq);
}

// Once the locale supplies real marks the two styles agree, so the double quote that clocale
// escapes in the C locale needs no backslash here.
TEST_F (QuoteargUtf8, ClocaleUsesTheSameMarks)
{
  EXPECT_EQ (quotearg_style (clocale_quoting_style, "a\"b"),
             lq + "a\"b" + rq);
  EXPECT_EQ (quotearg_style (locale_quoting_style, "it's"),
             lq + "it's" + rq);
}

TEST_F (QuoteargUtf8, ErrnoSurvivesDecodingErrors)
{
  // mbrtowc sets errno for the invalid byte; the caller's value must win.
  const std::vector<std::pair<const char *, std::function<void ()> > >
      calls = {
        { "quote", [] { (void)quote ("\xff"); } },
        { "quote_n", [] { (void)quote_n (7, "a\xe2\x80"); } },
        { "quotearg_buffer",
          [] {
            // Four bytes are too few for the quoted result, so this call covers decoding errors
            // while the output is being cut.
            quoting_options o = options (locale_quoting_style);
            char buf[4];
            (void)quotearg_buffer (buf, sizeof buf, "\xff\xfe", 2, &o);
          } },
        { "quotearg_alloc",
          [] {
            quoting_options o = options (c_quoting_style);
            free (quotearg_alloc ("\xff", 1, &o));
          } },
        { "clone_quoting_options",
          [] { free (clone_quoting_options (nullptr)); } },
        { "long name",
          [] { (void)quote ((std::string (2000, 'x') + "\xff").c_str ()); } },
      };
  // errno is set to a value that none of these calls would produce by itself, so any write left
  // standing shows up. The 2000-byte name adds the path where the slot's buffer is too small and
  // must be replaced.
  for (const auto &[name, call] : calls)
    {
      SCOPED_TRACE (name);
      errno = ENOENT;
      call ();
      EXPECT_EQ (errno, ENOENT);
    }
}

// One call to quote_with: the style and flags to build options from, the raw bytes and the exact
// result.
struct Style_case
{
  quoting_style style;
  int flags;
  std::string arg;
  std::string expected;
};

void
check_styles (const std::vector<Style_case> &cases)
{
  for (const Style_case &c : cases)
    {
      // The style appears in the trace as its enum number, since these tables mix several styles.
      SCOPED_TRACE ("style " + std::to_string (c.style) + " flags "
                    + std::to_string (c.flags) + " arg: " + c.arg);
      EXPECT_EQ (quote_with (c.arg, options (c.style, c.flags)), c.expected);
    }
}

// Nothing can be escaped inside shell apostrophes, so an inner one closes the quotes, adds \' and
// opens them again: it's becomes 'it'\''s'. The plain shell style adds marks only where they are
// needed; '#' and '~' need them at the start of a word but not later, and a lone brace does while
// "{}" does not.
TEST_F (QuoteargC, ShellStyles)
{
  const quoting_style sh = shell_quoting_style;
  const quoting_style sa = shell_always_quoting_style;
  std::vector<Style_case> cases = {
    { sh, 0, "", "''" },
    { sh, 0, "abc", "abc" },
    { sh, 0, "%+,-./:]_@09AZaz", "%+,-./:]_@09AZaz" },
    { sh, 0, "a b", "'a b'" },
    { sh, 0, "it's", "'it'\\''s'" },
    { sh, 0, "a\\b", "'a\\b'" },
    { sh, 0, "#x", "'#x'" },
    { sh, 0, "x#", "x#" },
    { sh, 0, "~", "'~'" },
    { sh, 0, "a~", "a~" },
    { sh, 0, "{", "'{'" },
    { sh, 0, "}", "'}'" },
    { sh, 0, "{}", "{}" },
    { sh, 0, "a?", "'a?'" },
    { sh, 0, "a\nb", "'a\nb'" },
    { sh, 0, "a\rb", "'a\rb'" },
    { sh, 0, "a\tb", "'a\tb'" },
    // The shell styles have no escapes: other control bytes pass as
    // they are and need no apostrophes.
    { sh, 0, "a\ab", "a\ab" },
    { sh, 0, "\x01\x80", "\x01\x80" },
    { sh, 0, "a\0b"s, "a\0b"s },
    { sh, quote_flag_elide_nul, "a\0b"s, "ab" },
    { sh, quote_flag_elide_nul, "\0"s, "''" },
    { sa, 0, "", "''" },
    { sa, 0, "abc", "'abc'" },
    { sa, 0, "it's", "'it'\\''s'" },
    { sa, 0, "'", "''\\'''" },
    { sa, 0, "a\\b\n", "'a\\b\n'" },
    { sa, 0, "?\?=", "'?\?='" },
    { sa, quote_flag_elide_outer, "abc", "abc" },
    { sa, quote_flag_elide_outer, "a b", "'a b'" },
  };
  // These characters need quoting anywhere in a word, so they stand second, after a letter, where
  // the rules about the first character do not apply.
  for (char ch : std::string (" !\"$&()*;<=>[^|`"))
    cases.push_back ({ sh, 0, "a"s + ch, "'a"s + ch + "'" });
  check_styles (cases);
}

// c_maybe starts without marks and begins again with them once something needs an escape. A
// backslash alone does not, so a\b stays as it is, but in a\b followed by a tab the restart
// doubles the backslash as well.
TEST_F (QuoteargC, CStyles)
{
  const quoting_style c = c_quoting_style;
  const quoting_style cm = c_maybe_quoting_style;
  check_styles ({
      { c, 0, "", "\"\"" },
      { c, 0, "abc", "\"abc\"" },
      { c, 0, "a\"b", "\"a\\\"b\"" },
      { c, 0, "a\\b", "\"a\\\\b\"" },
      { c, 0, "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\"" },
      { c, 0, "\x01\x7f\x80\xff", "\"\\001\\177\\200\\377\"" },
      { c, 0, "it's a $x", "\"it's a $x\"" },
      { c, 0, "a\0b"s, "\"a\\0b\"" },
      { c, 0,
        "\0"
        "1"s,
        "\"\\0001\"" },
      { c, 0, "?\?=", "\"?\?=\"" },
      { cm, 0, "", "" },
      { cm, 0, "abc", "abc" },
      { cm, 0, "a b'$#", "a b'$#" },
      { cm, 0, "a\"b", "\"a\\\"b\"" },
      { cm, 0, "a\nb", "\"a\\nb\"" },
      // Unquoted text has no escapes, so a backslash alone stays as it is.
      { cm, 0, "a\\b", "a\\b" },
      { cm, 0, "a\\b\t", "\"a\\\\b\\t\"" },
      { cm, 0, "\x80", "\"\\200\"" },
      { cm, 0, "a\0b"s, "\"a\\0b\"" },
      { c, quote_flag_elide_outer, "abc", "abc" },
  });
}

TEST_F (QuoteargC, TrigraphsAreSplitOnlyWhenAsked)
{
  const quoting_style c = c_quoting_style;
  const int split = quote_flag_split_trigraphs;
  std::vector<Style_case> cases = {
    { c, split, "?\?x", "\"?\?x\"" },
    { c, split, "?\?", "\"?\?\"" },
    { c, split, "?", "\"?\"" },
    { c, split, "a?\?", "\"a?\?\"" },
    { c, split, "?\??\?", "\"?\??\?\"" },
    { c, split, "?\?\?=", "\"?\?\"\"?=\"" },
    { c, split, "?\?=?\?/", "\"?\"\"?=?\"\"?/\"" },
    { c, split, "?\?\0"s, "\"?\?\\0\"" },
    { c_maybe_quoting_style, split, "?\?x", "?\?x" },
    { c_maybe_quoting_style, split, "?\?=", "\"?\"\"?=\"" },
    { escape_quoting_style, split, "?\?=", "?\?=" },
    { locale_quoting_style, split, "?\?=", "'?\?='" },
  };
  // These are the nine third characters that complete a trigraph in C. Each is tried with the flag
  // and without it, to show that nothing is split unasked.
  for (char ch : std::string ("!'()-/<=>"))
    {
      cases.push_back ({ c, split, "?\?"s + ch, "\"?\"\"?"s + ch + "\"" });
      cases.push_back ({ c, 0, "?\?"s + ch, "\"?\?"s + ch + "\"" });
    }
  check_styles (cases);

  // Only bytes inside the given length make a trigraph.
  const quoting_options o = options (c, split);
  char buf[16];
  // Two question marks and the outer quotes make 4 bytes. Had the '=' beyond the length been
  // looked at, the split form would take 7.
  EXPECT_EQ (quotearg_buffer (buf, sizeof buf, "?\?=", 2, &o), 4u);
  EXPECT_STREQ (buf, "\"?\?\"");
}

// The literal style changes nothing but NULs under quote_flag_elide_nul, and the escape style uses
// backslashes without marks. The locale style under quote_flag_elide_outer behaves like c_maybe:
// "a b" stays bare, while an apostrophe or a tab restarts it with both marks.
TEST_F (QuoteargC, EscapeLiteralAndLocaleStyles)
{
  const quoting_style e = escape_quoting_style;
  const quoting_style lit = literal_quoting_style;
  const quoting_style loc = locale_quoting_style;
  const int eo = quote_flag_elide_outer;
  check_styles ({
      { e, 0, "a b\"'", "a b\"'" },
      { e, 0, "a\nb", "a\\nb" },
      { e, 0, "a\\b", "a\\\\b" },
      { e, 0, "\x80", "\\200" },
      { e, 0, "a\0b"s, "a\\0b" },
      { e, 0, "", "" },
      { e, eo, "a\nb", "a\\nb" },
      { lit, 0, "a\n\\\x80'\"", "a\n\\\x80'\"" },
      { lit, 0, "a\0b"s, "a\0b"s },
      { lit, quote_flag_elide_nul, "a\0b"s, "ab" },
      { lit, eo, "a b", "a b" },
      { loc, 0, "a b", "'a b'" },
      // With the marks elided, anything that needs them brings them back.
      { loc, eo, "abc", "abc" },
      { loc, eo, "a b", "a b" },
      { loc, eo, "", "" },
      { loc, eo, "it's", "'it\\'s'" },
      { loc, eo, "a\tb", "'a\\tb'" },
      { loc, eo, "\x80", "'\\200'" },
      { loc, eo, "a\\b", "a\\b" },
      { loc, eo, "a\\b\n", "'a\\\\b\\n'" },
      { loc, eo, "a\0b"s, "'a\\0b'" },
      // Escaping styles show a NUL rather than dropping it.
      { loc, quote_flag_elide_nul, "a\0b"s, "'a\\0b'" },
      { clocale_quoting_style, eo, "a\"b", "\"a\\\"b\"" },
  });
}

// left and right are the marks as the caller gives them; expected has them round the text unless
// flags elide them.
struct Custom_case
{
  const char *left;
  const char *right;
  int flags;
  std::string arg;
  std::string expected;
};

// After an escaped match the scan moves on by one byte, not by the length of the mark. In ">>>" it
// finds ">>" at offset 0 and again at offset 1, so two backslashes appear and the last ">" stays
// plain. With empty marks there is nothing to match, but control characters are still escaped.
TEST_F (QuoteargC, CustomMarks)
{
  const int eo = quote_flag_elide_outer;
  const std::vector<Custom_case> cases = {
    { "<<", ">>", 0, "abc", "<<abc>>" },
    { "<<", ">>", 0, "a>>b", "<<a\\>>b>>" },
    { "<<", ">>", 0, "a>b", "<<a>b>>" },
    // A partial mark at the end of the text is no mark.
    { "<<", ">>", 0, "x>", "<<x>>>" },
    { "<<", ">>", 0, ">>", "<<\\>>>>" },
    { "<<", ">>", 0, ">>>", "<<\\>\\>>>>" },
    { "<<", ">>", 0, "<<", "<<<<>>" },
    { "[", "]", 0, "a]b\n", "[a\\]b\\n]" },
    { "", "", 0, "a\tb]", "a\\tb]" },
    { "<<", ">>", eo, "abc", "abc" },
    { "<<", ">>", eo, "a>b", "a>b" },
    { "<<", ">>", eo, "a>>", "<<a\\>>>>" },
    { "<<", ">>", eo, "a\x01", "<<a\\001>>" },
  };
  for (const Custom_case &c : cases)
    {
      SCOPED_TRACE ("marks " + std::string (c.left) + " " + c.right
                    + " flags " + std::to_string (c.flags) + " arg: " + c.arg);
      // The options start out literal, so the check below shows that set_custom_quoting switches
      // the style as well as storing the marks.
      quoting_options o = options (literal_quoting_style, c.flags);
      set_custom_quoting (&o, c.left, c.right);
      EXPECT_EQ (get_quoting_style (&o), custom_quoting_style);
      EXPECT_EQ (quote_with (c.arg, o), c.expected);
      // The quotearg_custom calls take no flags, so they can be compared only where the case has
      // none.
      if (c.flags == 0)
        {
          EXPECT_EQ (quotearg_custom (c.left, c.right, c.arg.c_str ()),
                     c.expected);
          EXPECT_EQ (quotearg_n_custom (2, c.left, c.right, c.arg.c_str ()),
                     c.expected);
        }
    }
  // A text that ends with part of a long mark: the comparison must not
  // read past the end of the text (the copy has no room after its NUL).
  char *tight = strdup ("a>>");
  // The text holds two of the mark's three bytes, which is no match, so it goes out without a
  // backslash and the full closing mark follows.
  EXPECT_STREQ (quotearg_custom ("<<<", ">>>", tight), "<<<a>>>>>");
  free (tight);
  // The explicit length cuts the closing mark in two.
  EXPECT_STREQ (quotearg_custom_mem ("<<", ">>", "a>>", 2), "<<a>>>");
  // With all three bytes inside the length the mark is complete and gets its backslash, unlike in
  // the call above.
  EXPECT_STREQ (quotearg_n_custom_mem (3, "<<", ">>", "a>>", 3),
                "<<a\\>>>>");
}

// ch is the one character added to the set to be quoted, on top of what the style quotes already.
struct Bitmap_case
{
  quoting_style style;
  int flags;
  char ch;
  std::string arg;
  std::string expected;
};

// Where a style has escapes the chosen character gets a backslash; where marks were left off it
// brings them back instead. In "\nn" with 'n' chosen, the newline becomes \n by its own rule and
// the letter becomes \n through the bitmap, so both halves look the same.
TEST_F (QuoteargC, ExtraCharactersToQuote)
{
  const std::vector<Bitmap_case> cases = {
    // Only styles with escapes or elided marks look at the bitmap.
    { literal_quoting_style, 0, ':', "a:b", "a:b" },
    { shell_always_quoting_style, 0, ':', "a:b", "'a:b'" },
    { c_quoting_style, 0, ':', "a:b", "\"a\\:b\"" },
    { escape_quoting_style, 0, ' ', "a b", "a\\ b" },
    { locale_quoting_style, 0, 'x', "axb", "'a\\xb'" },
    // Starting over with the marks drops the bitmap.
    { c_maybe_quoting_style, 0, ':', "a:b", "\"a:b\"" },
    { shell_quoting_style, 0, ':', "a:b", "'a:b'" },
    { locale_quoting_style, quote_flag_elide_outer, ':', "a:b", "'a:b'" },
    // Escape letters are not subject to it; the plain letter is.
    { escape_quoting_style, 0, 'n', "\nn", "\\n\\n" },
    // An unprintable byte that the style shows as it is counts too.
    { shell_quoting_style, 0, '\x01', "a\x01", "'a\x01'" },
    { literal_quoting_style, 0, '\x01', "a\x01", "a\x01" },
  };
  for (const Bitmap_case &c : cases)
    {
      SCOPED_TRACE ("char " + std::string (1, c.ch) + " arg: " + c.arg);
      quoting_options o = options (c.style, c.flags);
      set_char_quoting (&o, c.ch, 1);
      EXPECT_EQ (quote_with (c.arg, o), c.expected);
    }
}

// The set is an array of words with one bit for each byte value: ':' is 58, which is bit 26 of
// word 1 when words have 32 bits. The old bit is returned so that a caller can restore it.
TEST_F (QuoteargC, SetCharQuotingReturnsThePreviousBit)
{
  quoting_options o = options (c_quoting_style);
  EXPECT_EQ (set_char_quoting (&o, ':', 1), 0);
  EXPECT_EQ (set_char_quoting (&o, ':', 1), 1);
  EXPECT_EQ (o.quote_these_too[':' / INT_BITS], 1u << (':' % INT_BITS));
  // Only the low bit of the value counts.
  EXPECT_EQ (set_char_quoting (&o, ':', 2), 1);
  // The value 2 has a low bit of 0, so the call above cleared the bit although its argument was
  // not zero.
  EXPECT_EQ (o.quote_these_too[':' / INT_BITS], 0u);
  EXPECT_EQ (set_char_quoting (&o, ':', 3), 0);
  EXPECT_EQ (set_char_quoting (&o, '\xff', 1), 0);
  // 0xff is 7 * 32 + 31, the top bit of the last word. Taken as a signed char it would be -1 and
  // index outside the array.
  EXPECT_EQ (o.quote_these_too[7], 1u << 31);
  EXPECT_EQ (set_char_quoting (&o, '\0', 1), 0);
  EXPECT_EQ (o.quote_these_too[0], 1u);
  EXPECT_EQ (set_char_quoting (&o, '\xff', 0), 1);
  EXPECT_EQ (o.quote_these_too[7], 0u);
}

TEST_F (QuoteargC, OptionAccessors)
{
  quoting_options o = options (shell_quoting_style, 0);
  EXPECT_EQ (get_quoting_style (&o), shell_quoting_style);
  set_quoting_style (&o, escape_quoting_style);
  EXPECT_EQ (o.style, escape_quoting_style);
  // The setter hands back the flags it replaces, first 0 and then 5. The new value replaces the
  // old one and is not merged with it: 2 leaves 2, not 7.
  EXPECT_EQ (set_quoting_flags (&o, 5), 0);
  EXPECT_EQ (set_quoting_flags (&o, 2), 5);
  EXPECT_EQ (o.flags, 2);

  set_char_quoting (&o, ';', 1);
  quoting_options *copy = clone_quoting_options (&o);
  ASSERT_NE (copy, &o);
  // Comparing the whole struct shows that the bit just set for ';' is copied too, not just the
  // style and flags.
  EXPECT_EQ (memcmp (copy, &o, sizeof o), 0);
  free (copy);

  // Cloning null copies the default options. The values expected here hold only while no earlier
  // test has left those defaults changed.
  copy = clone_quoting_options (nullptr);
  EXPECT_EQ (copy->style, literal_quoting_style);
  EXPECT_EQ (copy->flags, 0);
  free (copy);
}

// A null options pointer reads and writes the process-wide defaults. They outlive this test, so
// the last lines set the style and flags back for the tests that follow.
TEST_F (QuoteargC, NullOptionsMeanTheDefaults)
{
  EXPECT_EQ (get_quoting_style (nullptr), literal_quoting_style);
  EXPECT_STREQ (quotearg ("a\nb"), "a\nb");

  set_quoting_style (nullptr, escape_quoting_style);
  EXPECT_EQ (get_quoting_style (nullptr), escape_quoting_style);
  EXPECT_STREQ (quotearg ("a\nb"), "a\\nb");
  char buf[16];
  // A length of SIZE_MAX means that the text ends at its NUL. The tab becomes two characters, so
  // a, \, t and b give 4.
  EXPECT_EQ (quotearg_buffer (buf, sizeof buf, "a\tb", SIZE_MAX, nullptr),
             4u);
  EXPECT_STREQ (buf, "a\\tb");
  // The colon forms work on a copy and leave the defaults as they were.
  EXPECT_STREQ (quotearg_colon ("a:b\n"), "a\\:b\\n");
  // The colon appears without a backslash, so the bit that quotearg_colon needed was not left in
  // the defaults.
  EXPECT_STREQ (quotearg ("a:b"), "a:b");

  EXPECT_EQ (set_quoting_flags (nullptr, quote_flag_elide_outer), 0);
  set_quoting_style (nullptr, c_quoting_style);
  // With the outer marks elided, plain text comes out bare, while the newline in the next call
  // needs an escape and brings the marks back.
  EXPECT_STREQ (quotearg ("ab"), "ab");
  EXPECT_STREQ (quotearg ("a b\n"), "\"a b\\n\"");

  EXPECT_EQ (set_quoting_flags (nullptr, 0), quote_flag_elide_outer);
  set_quoting_style (nullptr, literal_quoting_style);
  EXPECT_STREQ (quotearg ("a\nb"), "a\nb");
}

// Calls that differ in slot, length or style argument and otherwise share their work. Forms
// without a style use the literal defaults, so quotearg_colon leaves "a:b" alone: that style has
// no escape to put before the colon.
TEST_F (QuoteargC, ThinMembers)
{
  struct Thin_case
  {
    const char *name;
    // Returning std::string copies the result before another call can reuse the slot's buffer.
    std::function<std::string ()> call;
    std::string expected;
  };
  // The slot-based calls always drop NUL bytes where the style has no
  // escape for them.
  const std::vector<Thin_case> cases = {
    { "quote", [] { return quote ("a b"); }, "'a b'" },
    { "quote_n", [] { return quote_n (4, "a\tb"); }, "'a\\tb'" },
    { "quote_mem", [] { return quote_mem ("a\0b", 3); }, "'a\\0b'" },
    { "quote_n_mem", [] { return quote_n_mem (5, "a'b", 2); }, "'a\\''" },
    { "quotearg", [] { return quotearg ("a\tb"); }, "a\tb" },
    { "quotearg_mem", [] { return quotearg_mem ("a\0b", 3); }, "ab" },
    { "quotearg_n", [] { return quotearg_n (3, "x y"); }, "x y" },
    { "quotearg_n_mem", [] { return quotearg_n_mem (3, "x\0y\0", 4); },
      "xy" },
    { "quotearg_style",
      [] { return quotearg_style (c_quoting_style, "a\"b"); },
      "\"a\\\"b\"" },
    { "quotearg_style_mem",
      [] { return quotearg_style_mem (c_quoting_style, "a\0b", 3); },
      "\"a\\0b\"" },
    { "quotearg_n_style",
      [] { return quotearg_n_style (2, shell_quoting_style, "a b"); },
      "'a b'" },
    { "quotearg_n_style shell NUL",
      [] { return quotearg_n_style_mem (2, shell_quoting_style, "\0", 1); },
      "''" },
    { "quotearg_n_style_mem",
      [] { return quotearg_n_style_mem (6, escape_quoting_style, "a\nb", 2); },
      "a\\n" },
    { "quotearg_char", [] { return quotearg_char ("a,b", ','); }, "a,b" },
    { "quotearg_char_mem", [] { return quotearg_char_mem ("a,\0b", 4, ','); },
      "a,b" },
    { "quotearg_colon", [] { return quotearg_colon ("a:b"); }, "a:b" },
    { "quotearg_colon_mem", [] { return quotearg_colon_mem ("a:b", 2); },
      "a:" },
    { "quotearg_custom", [] { return quotearg_custom ("(", ")", "a)"); },
      "(a\\))" },
  };
  for (const Thin_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      EXPECT_EQ (c.call (), c.expected);
    }
}

TEST_F (QuoteargC, AllocatedResults)
{
  const quoting_options lit = options (literal_quoting_style);
  // This form has no way to return a length, so it drops the NUL inside the text; otherwise the
  // caller would see the result end early.
  char *p = quotearg_alloc ("a\0b", 3, &lit);
  EXPECT_STREQ (p, "ab");
  free (p);

  std::size_t size = 99;
  // Given a place for the size, the call keeps the NUL. The size of 3 leaves out the final NUL,
  // which is still written, as the comparison of 4 bytes shows.
  p = quotearg_alloc_mem ("a\0b", 3, &size, &lit);
  EXPECT_EQ (size, 3u);
  EXPECT_EQ (std::string (p, 4), "a\0b\0"s);
  free (p);

  const quoting_options c = options (c_quoting_style);
  p = quotearg_alloc_mem ("a\tb", SIZE_MAX, &size, &c);
  EXPECT_STREQ (p, "\"a\\tb\"");
  EXPECT_EQ (size, strlen (p));
  free (p);

  std::string long_name (1000, 'q');
  // Null options mean the literal defaults, so the long name returns unchanged. Results of these
  // calls belong to the caller and are released with free.
  p = quotearg_alloc (long_name.c_str (), SIZE_MAX, nullptr);
  EXPECT_EQ (p, long_name);
  free (p);
}

// The options with their flags and marks, and the text that is quoted into buffers of growing
// size.
struct Cut_case
{
  quoting_options o;
  std::string arg;
};

// Every buffer size from none to more than enough: the result is always the
// full length, the buffer holds as much of the full text as fits, the NUL
// comes only when there is room for it, and nothing past the size is
// touched.
void
check_cuts (const std::vector<Cut_case> &cases)
{
  for (const Cut_case &c : cases)
    {
      const std::string full = quote_with (c.arg, c.o);
      // Two sizes matter most: the full length, where the text fits but its NUL does not, and one
      // more, where both do. For a full length of 5, a size of 3 must return 5 and store 3 bytes
      // without a NUL.
      for (std::size_t size = 0; size <= full.size () + 2; size++)
        {
          SCOPED_TRACE ("arg: " + c.arg + " size " + std::to_string (size));
          // Eight guard bytes follow the space that the call is told about; a write past size
          // would change one of them.
          std::string buf (size + 8, '#');
          std::size_t n = quotearg_buffer (buf.data (), size, c.arg.data (),
                                           c.arg.size (), &c.o);
          EXPECT_EQ (n, full.size ());
          std::size_t written = std::min (size, n);
          EXPECT_EQ (buf.substr (0, written), full.substr (0, written));
          if (n < size)
            {
              EXPECT_EQ (buf[n], '\0');
            }
          EXPECT_EQ (buf.substr (size), std::string (8, '#'));
        }
    }
}

TEST_F (QuoteargC, CutResultsKeepTheFullLength)
{
  quoting_options custom = options (literal_quoting_style);
  set_custom_quoting (&custom, "<<", ">>");
  // The shell and c_maybe cases restart with marks after part of the text has already been stored,
  // so the final pass must overwrite what the first one left. The empty text consists of its two
  // marks alone.
  check_cuts ({
      { options (locale_quoting_style), "it's a\tb\x80" },
      { options (shell_quoting_style), "abc def" },
      { options (c_maybe_quoting_style), "a\\b\ncd" },
      { options (c_quoting_style, quote_flag_split_trigraphs), "x?\?=y" },
      { custom, "x>>y" },
      { options (locale_quoting_style), "" },
  });
}

TEST_F (QuoteargUtf8, CutResultsKeepTheFullLength)
{
  // The result is 16 bytes: 3 for the opening mark, 2 for the letter, 4 for the escaped mark, 4
  // for \377 and 3 to close. Sizes from 0 to 18 therefore cut inside characters and inside an
  // escape.
  check_cuts ({
      { options (locale_quoting_style), "\xc3\xa9" + rq + "\xff" },
  });
}

// A result pointer stays good while other slots are used, which lets one message hold several
// quoted names. Using the same slot again changes the text behind the old pointer.
TEST_F (QuoteargC, SecondSlotLeavesTheFirstAlone)
{
  const char *a = quote ("a");
  EXPECT_STREQ (a, "'a'");
  const char *b = quote_n (1, "b");
  EXPECT_STREQ (b, "'b'");
  EXPECT_STREQ (a, "'a'");
  EXPECT_NE (a, b);
  // The next use of slot 0 reuses its buffer.
  const char *c = quote ("c");
  EXPECT_EQ (c, a);
  EXPECT_STREQ (a, "'c'");
  EXPECT_STREQ (b, "'b'");
}

TEST_F (QuoteargC, SlotZeroGrowsForLongNames)
{
  // Releasing the slots first makes slot 0 start from its built-in buffer, whatever earlier tests
  // did to it.
  quotearg_free ();
  const char *builtin = quote ("x");
  // 253 bytes quote to 255, which with the NUL still fits the 256 bytes of
  // the first buffer; one more does not.
  std::string fits (253, 'n');
  EXPECT_EQ (quote (fits.c_str ()), "'" + fits + "'");
  // The address is unchanged, so 253 bytes were quoted without an allocation.
  EXPECT_EQ (quote (fits.c_str ()), builtin);
  // 254 bytes quote to 256, and the NUL makes 257, one more than the built-in buffer holds.
  for (std::size_t len : { 254, 255, 256, 300, 5000 })
    {
      SCOPED_TRACE (len);
      std::string name (len, 'n');
      EXPECT_EQ (quote (name.c_str ()), "'" + name + "'");
    }
  const char *grown = quote ("x");
  // Once grown, the slot keeps its larger buffer even for a short text and does not go back by
  // itself.
  EXPECT_NE (grown, builtin);
  EXPECT_STREQ (grown, "'x'");
  // A long name in escapes grows it too.
  std::string tabs (300, '\t');
  std::string expected = "'";
  for (std::size_t i = 0; i < tabs.size (); i++)
    expected += "\\t";
  // 300 tabs quote to 602 bytes, so the room must be judged by the quoted length and not by that
  // of the argument.
  EXPECT_EQ (quote (tabs.c_str ()), expected + "'");

  quotearg_free ();
  // quotearg_free puts slot 0 back on the built-in buffer. The pointer in grown must not be read
  // from here on.
  EXPECT_EQ (quote ("y"), builtin);
  EXPECT_STREQ (builtin, "'y'");
}

// Asking for a high slot enlarges the table of slots, not the buffers it points to, so pointers
// handed out earlier must keep both address and text.
TEST_F (QuoteargC, SlotVectorGrowsAndKeepsEarlierResults)
{
  quotearg_free ();
  const char *a = quote ("a");
  const char *b = quote_n (1, "b");
  const char *z = quote_n (300, "z");
  EXPECT_STREQ (a, "'a'");
  EXPECT_STREQ (b, "'b'");
  EXPECT_STREQ (z, "'z'");
  // Slot 0 keeps its buffer in the new vector.
  EXPECT_EQ (quote ("e"), a);
  // Slots between the old end and the new one start empty and work.
  EXPECT_STREQ (quote_n (150, "m"), "'m'");
  std::string long_name (1000, 'w');
  // This call needs a larger table and a large buffer for the slot at the same time.
  EXPECT_EQ (quote_n (1000, long_name.c_str ()), "'" + long_name + "'");
  EXPECT_STREQ (a, "'e'");
  EXPECT_STREQ (b, "'b'");
  EXPECT_STREQ (z, "'z'");
  // Slot 1 still has its buffer after the table has grown twice.
  EXPECT_EQ (quote_n (1, "c"), b);
  quotearg_free ();
  // Slot 0 is back at the address it had at the start, while the buffers behind b and z are gone
  // and may not be read.
  EXPECT_EQ (quote ("d"), a);
}

// Each statement runs in a child process, so an abort does not stop the test program. The empty
// pattern accepts any error output: the signal alone is checked.
TEST (QuoteargDeathTest, ProgrammingErrorsAbort)
{
  EXPECT_EXIT ((void)quote_n (-1, "a"), testing::KilledBySignal (SIGABRT),
               "");
  // Custom style needs two marks, and this call has no parameters for them.
  EXPECT_EXIT ((void)quotearg_n_style (0, custom_quoting_style, "a"),
               testing::KilledBySignal (SIGABRT), "");
  // Either mark being null is an error; the next check does the same for the closing one.
  EXPECT_EXIT (
      {
        quoting_options o = {};
        set_custom_quoting (&o, nullptr, "'");
      },
      testing::KilledBySignal (SIGABRT), "");
  EXPECT_EXIT (
      {
        quoting_options o = {};
        set_custom_quoting (&o, "'", nullptr);
      },
      testing::KilledBySignal (SIGABRT), "");
  // The struct accepts a style number outside the known ones without complaint, so the abort has
  // to come when it is used.
  EXPECT_EXIT (
      {
        quoting_options o = {};
        o.style = static_cast<quoting_style> (9);
        char buf[8];
        (void)quotearg_buffer (buf, sizeof buf, "a", 1, &o);
      },
      testing::KilledBySignal (SIGABRT), "");
}

// The names and values are parallel arrays, and entry i must be the style numbered i. Both change
// together when a style is added or moved.
TEST (QuotingStyleNames, TablesMatch)
{
  const char *const names[] = { "literal", "shell",  "shell-always",
                                "c",       "c-maybe", "escape",
                                "locale",  "clocale" };
  for (int i = 0; i < 8; i++)
    {
      SCOPED_TRACE (names[i]);
      EXPECT_STREQ (quoting_style_args[i], names[i]);
      EXPECT_EQ (quoting_style_vals[i], static_cast<quoting_style> (i));
    }
  // A null pointer ends the names, so they can be walked without a count. The custom style has no
  // entry, as a name could not supply its marks.
  EXPECT_EQ (quoting_style_args[8], nullptr);
}

using Env = std::map<std::string, std::optional<std::string> >;

// The quote_probe program in a fresh process; its results, each ended by a
// NUL, or nothing when the environment's locale does not exist.
std::optional<std::vector<std::string> >
probe (const std::vector<std::string> &args, const Env &env)
{
  // A fresh process is needed because these variables take effect when the program sets up its
  // locale and messages, and this process must not be changed.
  lorp_test::Run_options opts;
  opts.env = env;
  std::vector<std::string> argv = { LORP_QUOTE_PROBE };
  argv.insert (argv.end (), args.begin (), args.end ());
  lorp_test::Result r = lorp_test::run (argv, opts);
  // Status 3 is how the probe reports a missing locale; callers skip the test on it. Any other
  // status except 0 is a failure.
  if (r.status == 3)
    return std::nullopt;
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "a\0b\0" gives "a" and "b" and leaves start at 4, the size of the output. A last piece without
  // its NUL would leave start short and fail the check after the loop.
  for (std::size_t end; (end = r.out.find ('\0', start)) != std::string::npos;
       start = end + 1)
    parts.push_back (r.out.substr (start, end - start));
  EXPECT_EQ (start, r.out.size ());
  return parts;
}

TEST (QuoteargGb18030, MarksAndMultibyteRules)
{
  // The locale is built with localedef, as few systems have it installed. Three things can be
  // absent, namely the tool, the converter and a usable locale, and each leads to a skip, not a
  // failure.
  std::optional<std::string> dir
      = lorp_test::generated_locale_dir ("zh_CN", "GB18030");
  if (!dir)
    GTEST_SKIP () << "localedef cannot make zh_CN.GB18030 here";
  // LOCPATH sends the C library to the generated directory instead of the system's own locales.
  const Env env = { { "LC_ALL", "zh_CN.GB18030" }, { "LOCPATH", *dir } };
  lorp_test::Run_options decode_opts;
  decode_opts.env = env;
  if (lorp_test::run ({ LORP_QUOTE_PROBE, "decodes", "\xd6\xd0" }, decode_opts)
          .status
      == 1)
    GTEST_SKIP () << "the C library cannot decode GB18030 here (its "
                     "converter module is not installed for this machine)";

  const std::string l = "\xa1\xae";
  const std::string r = "\xa1\xaf";
  // In this encoding the second byte of a character can be an ASCII value, so bytes cannot be
  // judged one at a time. \x81\x5c is one printable character and its 0x5c gets no backslash,
  // whereas a lone \x81 is incomplete and shown as \201.
  const std::vector<Quote_case> quoted = {
    { "foo", l + "foo" + r },
    { "a" + r + "b", l + "a\\" + r + "b" + r },
    { l, l + l + r },
    { "\xd6\xd0\xce\xc4", l + "\xd6\xd0\xce\xc4" + r },
    { "\x81", l + "\\201" + r },
    // An incomplete character runs to the end, even over bytes that would
    // be printable on their own.
    { "\x81\x30", l + "\\201\\060" + r },
    { "\x81\x30\x81", l + "\\201\\060\\201" + r },
    { "\xff", l + "\\377" + r },
    // U+0080 in four bytes: a control character.
    { "\x81\x30\x81\x30", l + "\\201\\060\\201\\060" + r },
    // A trailing byte that looks like a backslash is part of its character.
    { "\x81\x5c", l + "\x81\x5c" + r },
  };
  // The first argument picks the mode and the rest are texts. Results come back in the same order,
  // so one probe run serves the whole table.
  std::vector<std::string> args = { "quote" };
  std::vector<std::string> expected;
  for (const Quote_case &c : quoted)
    {
      args.push_back (c.arg);
      expected.push_back (c.expected);
    }
  std::optional<std::vector<std::string> > out = probe (args, env);
  if (!out)
    GTEST_SKIP () << "zh_CN.GB18030 was made but cannot be used";
  EXPECT_EQ (*out, expected);

  EXPECT_EQ (probe ({ "clocale", "x" }, env),
             std::vector<std::string>{ l + "x" + r });
  // Unquoted shell text must not let such a byte be read as the shell's.
  EXPECT_EQ (probe ({ "shell", "\x81\x5c", "\x81\x7c", "\x81\x60",
                      "\x81\x5b", "\x81\x5e", "\x81\x40" },
                    env),
             (std::vector<std::string>{ "'\x81\x5c'", "'\x81\x7c'",
                                        "'\x81\x60'", "'\x81\x5b'",
                                        "'\x81\x5e'", "\x81\x40" }));
  EXPECT_EQ (probe ({ "shell-always", "\x81\x5c" }, env),
             std::vector<std::string>{ "'\x81\x5c'" });
}

// A message catalogue with the given translations, in the format gettext
// reads: a header, then two tables of (length, offset) sorted by msgid.
std::string
mo_file (const std::vector<std::pair<std::string, std::string> > &entries)
{
  const std::uint32_t n = entries.size ();
  // Seven header words take 28 bytes and each table has 8 bytes per entry. For two entries the
  // tables start at 28 and 44 and the strings at 60. The words are written in the machine's own
  // byte order, which gettext recognises from the first one.
  std::vector<std::uint32_t> words
      = { 0x950412de, 0, n, 28, 28 + 8 * n, 0, 28 + 16 * n };
  std::string strings;
  const std::uint32_t base = 28 + 16 * n;
  std::vector<std::uint32_t> trans;
  for (const auto &e : entries)
    {
      // The stored length leaves out the NUL, but the NUL is still written after the string, as
      // the format requires.
      words.push_back (e.first.size ());
      words.push_back (base + strings.size ());
      strings += e.first + '\0';
    }
  // Translations need a second pass because their table follows the complete msgid table. Their
  // offsets continue from the strings already added.
  for (const auto &e : entries)
    {
      trans.push_back (e.second.size ());
      trans.push_back (base + strings.size ());
      strings += e.second + '\0';
    }
  words.insert (words.end (), trans.begin (), trans.end ());
  std::string file (reinterpret_cast<const char *> (words.data ()),
                    words.size () * sizeof words[0]);
  // The entries are stored in the order given, so callers must pass them sorted by msgid: the
  // empty one, then the apostrophe, then the grave accent.
  return file + strings;
}

// The marks are looked up as translations of the grave accent and the apostrophe. A mark without a
// translation still falls back to the one for the locale: with just the closing mark set to ">",
// "a>" gets the typographic opening mark, an escaped ">" and the closing ">".
TEST (QuoteargCatalogue, TranslatedMarksComeFirst)
{
  struct Case
  {
    const char *what;
    std::vector<std::pair<std::string, std::string> > entries;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // The entry with the empty msgid is the catalogue's header; its charset line tells gettext how
  // the translations are encoded.
  const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
  const std::vector<Case> cases = {
    { "both marks",
      { { "", header }, { "'", "\xc2\xbb" }, { "`", "\xc2\xab" } },
      { "quote", "a", "x\xc2\xbby" },
      { "\xc2\xab"
        "a\xc2\xbb",
        "\xc2\xab"
        "x\\\xc2\xbby\xc2\xbb" } },
    { "clocale too",
      { { "", header }, { "'", "\xc2\xbb" }, { "`", "\xc2\xab" } },
      { "clocale", "b" },
      { "\xc2\xab"
        "b\xc2\xbb" } },
    { "only the closing mark", { { "", header }, { "'", ">" } },
      { "quote", "a>" },
      { lq + "a\\>>" } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      lorp_test::Temp_dir dir;
      // gettext looks for language/LC_MESSAGES/domain.mo below the locale directory, so this path
      // must match LANGUAGE, and the file name below must match the probe's text domain.
      std::string messages = dir.path () + "/xx/LC_MESSAGES";
      ASSERT_EQ (mkdir ((dir.path () + "/xx").c_str (), 0755), 0);
      ASSERT_EQ (mkdir (messages.c_str (), 0755), 0);
      lorp_test::write_file (messages + "/quoteprobe.mo", mo_file (c.entries));
      std::optional<std::vector<std::string> > out
          = probe (c.args, { { "LC_ALL", "C.UTF-8" },
                             { "LANGUAGE", "xx" },
                             { "QUOTE_PROBE_LOCALEDIR", dir.path () } });
      if (!out)
        GTEST_SKIP () << "the C library has no C.UTF-8 locale";
      EXPECT_EQ (*out, c.expected);
    }
}

// An alias file changes the encoding name that the program sees without needing another locale.
// Case is ignored, but the rest must match in full: UTF8 without its hyphen and GB180300 with one
// digit more both fall back to apostrophes.
TEST (QuoteargCharsetNames, EncodingNamesCompareWithoutCase)
{
  struct Case
  {
    const char *locale;
    // One line of the alias file: the codeset the system reports, with * for any, then the name to
    // use for it.
    const char *alias;
    std::string expected;
  };
  const std::vector<Case> cases = {
    { "C.UTF-8", "UTF-8 utf-8", lq + "x" + rq },
    { "C.UTF-8", "UTF-8 Utf-8", lq + "x" + rq },
    { "C", "* gb18030", "\xa1\xae"
                        "x\xa1\xaf" },
    { "C", "* Gb18030", "\xa1\xae"
                        "x\xa1\xaf" },
    // Near misses are other encodings.
    { "C.UTF-8", "UTF-8 UTF8", "'x'" },
    { "C.UTF-8", "UTF-8 UTF-16", "'x'" },
    { "C", "* GB180300", "'x'" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (std::string (c.locale) + " with alias " + c.alias);
      lorp_test::Temp_dir dir;
      // The file must bear this name and lie in the directory that CHARSETALIASDIR gives to the
      // probe.
      dir.write ("charset.alias", std::string (c.alias) + "\n");
      std::optional<std::vector<std::string> > out
          = probe ({ "quote", "x" }, { { "LC_ALL", c.locale },
                                       { "CHARSETALIASDIR", dir.path () } });
      if (!out)
        GTEST_SKIP () << "the C library has no " << c.locale << " locale";
      EXPECT_EQ (*out, std::vector<std::string>{ c.expected });
    }
}

}  // namespace
