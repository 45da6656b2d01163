/*
 * Checks the encoding name that locale_charset gives for a locale, and how a charset.alias file in
 * the directory named by CHARSETALIASDIR translates it. One test calls the function directly; the
 * others start a probe program with its own environment and read back the name before and after
 * translation. Checks that need a locale the machine lacks are skipped.
 */
#include "lib/localcharset.hpp"

#include <clocale>
#include <cstdlib>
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

using lorp::locale_charset;

// The alias table is read once per process, so every case runs in a fresh
// process of the quote_probe program, which prints the raw name and the
// translated one.
struct Names
{
  std::string raw;
  std::string translated;
  bool ok = false;
};

// Runs the probe for one locale and alias directory. The ok field stays false when the probe exits
// with 3, taken as a locale that is not available, or when its output lacks the final newline, so
// callers look at ok before the names.
Names
names_in_child (const char *locale,
                const std::optional<std::string> &alias_dir,
                const std::string &locpath = "")
{
  lorp_test::Run_options opts;
  opts.env = { { "LC_ALL", locale }, { "CHARSETALIASDIR", alias_dir } };
  // LOCPATH tells the C library where to look for compiled locales; it is needed only for a locale
  // the test has generated.
  if (!locpath.empty ())
    opts.env["LOCPATH"] = locpath;
  lorp_test::Result r = lorp_test::run ({ LORP_QUOTE_PROBE, "charset" }, opts);
  Names n;
  if (r.status == 3)
    return n;
  EXPECT_EQ (r.status, 0) << r.err;
  std::size_t nl = r.out.find ('\n');
  if (nl == std::string::npos || r.out.back () != '\n')
    return n;
  n.raw = r.out.substr (0, nl);
  // The final newline is left out: for "ANSI_X3.4-1968\nASCII\n" nl is 14 and the size is 21, so
  // the length is 21 - 14 - 2 = 5.
  n.translated = r.out.substr (nl + 1, r.out.size () - nl - 2);
  n.ok = true;
  return n;
}

// The table is read once, but the name is looked up on every call, so it
// follows changes of the locale.
TEST (LocaleCharset, FollowsTheCurrentLocale)
{
  struct stat st;
  if (getenv ("CHARSETALIASDIR")
      || stat ("/usr/local/lib/charset.alias", &st) == 0)
    GTEST_SKIP () << "an alias table of this machine may rename encodings";
  // Copied into a string, as a later setlocale may overwrite the text behind the returned pointer.
  std::string saved = setlocale (LC_ALL, nullptr);
  ASSERT_TRUE (setlocale (LC_ALL, "C"));
  EXPECT_STREQ (locale_charset (), "ANSI_X3.4-1968");
  if (setlocale (LC_ALL, "C.UTF-8"))
    {
      EXPECT_STREQ (locale_charset (), "UTF-8");
      // Going back to C shows that the UTF-8 answer was not simply kept.
      ASSERT_TRUE (setlocale (LC_ALL, "C"));
      EXPECT_STREQ (locale_charset (), "ANSI_X3.4-1968");
    }
  setlocale (LC_ALL, saved.c_str ());
}

TEST (LocaleCharset, PlainNamesWithoutAliases)
{
  // A directory without charset.alias means no translation, and keeps a table of the machine out
  // of the result.
  lorp_test::Temp_dir empty;
  Names c = names_in_child ("C", empty.path ());
  ASSERT_TRUE (c.ok);
  EXPECT_EQ (c.translated, c.raw);
  EXPECT_EQ (c.translated, "ANSI_X3.4-1968");

  Names utf8 = names_in_child ("C.UTF-8", empty.path ());
  if (!utf8.ok)
    GTEST_SKIP () << "the C library has no C.UTF-8 locale";
  EXPECT_EQ (utf8.translated, "UTF-8");
}

TEST (LocaleCharset, Gb18030Locale)
{
  std::optional<std::string> dir
      = lorp_test::generated_locale_dir ("zh_CN", "GB18030");
  if (!dir)
    GTEST_SKIP () << "localedef cannot make zh_CN.GB18030 here";
  lorp_test::Temp_dir empty;
  Names n = names_in_child ("zh_CN.GB18030", empty.path (), *dir);
  ASSERT_TRUE (n.ok);
  EXPECT_EQ (n.translated, "GB18030");
}

TEST (LocaleCharset, AliasTable)
{
  struct Case
  {
    const char *what;
    std::string file;
    std::string expected;
  };
  const std::string raw = "ANSI_X3.4-1968";
  // Words are paired in the order they come, whatever the line ends. In "LONE\nANSI_X3.4-1968 X\n"
  // LONE pairs with ANSI_X3.4-1968 and X is left alone, so the raw name comes back. Entries are
  // tried from the top, which is why a star placed first hides an exact one.
  const std::vector<Case> cases = {
    { "one entry", raw + " ASCII\n", "ASCII" },
    { "comments and blank space",
      "# comment " + raw + " WRONG\n\n  \t\nFOO BAR\n\t" + raw
          + "   MINE\n",
      "MINE" },
    { "comment at the end without newline", raw + " MINE\n# end",
      "MINE" },
    { "first match wins", raw + " FIRST\n" + raw + " SECOND\n", "FIRST" },
    { "star matches anything", "FOO BAR\n* STAR\n", "STAR" },
    { "exact entry before the star", raw + " EXACT\n* STAR\n", "EXACT" },
    { "star before the exact entry", "* STAR\n" + raw + " EXACT\n",
      "STAR" },
    { "no match", "FOO BAR\nUTF-8 utf8\n", raw },
    { "star only as a whole word", "*FOO STAR\n" + raw + "* X\n", raw },
    { "comment after a tab", "\t# a b\n" + raw + " MINE\n", "MINE" },
    { "a lone last word is no entry", "FOO BAR\n" + raw + "\n", raw },
    // The two words of an entry may be on different lines.
    { "words pair across lines", "LONE\n" + raw + " X\n", raw },
    { "reading stops at a lone word", "FOO\n", raw },
    { "entries after a lone word are lost", "A B\nC\n", raw },
    { "words longer than 50 bytes are cut",
      raw + " " + std::string (60, 'B') + "\n", std::string (50, 'B') },
    { "empty file", "", raw },
    { "only comments", "# nothing\n#\n", raw },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      lorp_test::Temp_dir dir;
      dir.write ("charset.alias", c.file);
      Names n = names_in_child ("C", dir.path ());
      ASSERT_TRUE (n.ok);
      // The table must change only the translated name.
      EXPECT_EQ (n.raw, raw);
      EXPECT_EQ (n.translated, c.expected);
      // A directory named with its trailing slash is the same directory.
      Names slash = names_in_child ("C", dir.path () + "/");
      ASSERT_TRUE (slash.ok);
      EXPECT_EQ (slash.translated, c.expected);
    }
}

TEST (LocaleCharset, MissingFileGivesPlainName)
{
  lorp_test::Temp_dir dir;
  // Here the directory itself does not exist, unlike the empty one used above.
  Names n = names_in_child ("C", dir.path () + "/none");
  ASSERT_TRUE (n.ok);
  EXPECT_EQ (n.translated, n.raw);
}

TEST (LocaleCharset, TableIsReadOnce)
{
  lorp_test::Temp_dir dir;
  dir.write ("charset.alias", "ANSI_X3.4-1968 FIRST\n");
  lorp_test::Run_options opts;
  opts.env = { { "LC_ALL", "C" }, { "CHARSETALIASDIR", dir.path () } };
  // The probe prints both names, replaces the table with the given text, and prints them again in
  // the same process.
  lorp_test::Result r = lorp_test::run (
      { LORP_QUOTE_PROBE, "charset-twice", "ANSI_X3.4-1968 SECOND\n" }, opts);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "ANSI_X3.4-1968\nFIRST\nANSI_X3.4-1968\nFIRST\n");
  // Shows that the table really was replaced; with an unchanged file the second FIRST would prove
  // nothing.
  EXPECT_EQ (lorp_test::read_file (dir.file ("charset.alias")),
             "ANSI_X3.4-1968 SECOND\n");
}

}  // namespace
