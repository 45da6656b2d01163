// Messages come from the "fernbox" catalogue: a copy of the program whose
// catalogue directory is in the build tree runs with the made-up language xx
// (tests/i18n/xx.po), and the C locale keeps the English texts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;

const std::string prog = LORP_I18N_BINARY;

// glibc ignores LANGUAGE in the C locale; C.UTF-8 is built in and honours it.
Run_options
locale (const char *lc_all, const char *language)
{
  Run_options opts;
  opts.env["LC_ALL"] = lc_all;
  opts.env["LANGUAGE"] = language ? std::optional<std::string> (language)
                                  : std::nullopt;
  return opts;
}

TEST (Translation, TestCatalogueIsBuilt)
{
  struct stat st;
  std::string mo = std::string (LORP_I18N_LOCALEDIR) + "/xx/LC_MESSAGES/fernbox.mo";
  ASSERT_EQ (stat (mo.c_str (), &st), 0) << mo;
}

TEST (Translation, Diagnostics)
{
  struct Case
  {
    const char *what;
    std::vector<std::string> args;
    const char *lc_all;
    const char *language;
    std::string err;
  };
  const std::vector<Case> cases = {
    {"translated format", {"--pid=x"}, "C.UTF-8", "xx",
     prog + ": x: XX INVALID PID\n"},
    {"translated text in the untranslated \"%s: %s\"", {"-n", "q"},
     "C.UTF-8", "xx", prog + ": q: XX INVALID NUMBER OF LINES\n"},
    {"translated quotation marks", {"-F"}, "C.UTF-8", "xx",
     prog + ": XX CANNOT FOLLOW <<->> BY NAME\n"},
    {"translated marks around a file name", {"/nonexistent/f"}, "C.UTF-8",
     "xx", prog + ": XX CANNOT OPEN <</nonexistent/f>>: "
                  "No such file or directory\n"},
    {"C locale: LANGUAGE ignored", {"--pid=x"}, "C", "xx",
     prog + ": x: invalid PID\n"},
    {"C locale: English marks", {"-F"}, "C", "xx",
     prog + ": cannot follow '-' by name\n"},
    {"no LANGUAGE: the encoding's marks", {"-F"}, "C.UTF-8", nullptr,
     prog + ": cannot follow \u2018-\u2019 by name\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      std::vector<std::string> argv{prog};
      argv.insert (argv.end (), c.args.begin (), c.args.end ());
      Result r = run (argv, locale (c.lc_all, c.language));
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.status, 1);
    }
}

TEST (Translation, HelpText)
{
  struct Case
  {
    const char *lc_all;
    const char *language;
    std::string first_line;
  };
  const std::vector<Case> cases = {
    {"C.UTF-8", "xx", "XX USAGE: " + prog + " [XX OPTION]... [XX FILE]...\n"},
    {"C", "xx", "Usage: " + prog + " [OPTION]... [FILE]...\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (std::string (c.lc_all) + " " + c.language);
      Result r = run ({prog, "--help"}, locale (c.lc_all, c.language));
      EXPECT_EQ (r.out.substr (0, r.out.find ('\n') + 1), c.first_line);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
    }
}

// The hint after getopt's own diagnostic (which is the C library's message,
// from its own catalogue) is ours.
TEST (Translation, HelpHint)
{
  Result r = run ({prog, "--no-such-option"}, locale ("C.UTF-8", "xx"));
  std::string hint = "XX TRY " + prog + " --help XX\n";
  ASSERT_GE (r.err.size (), hint.size ()) << r.err;
  EXPECT_EQ (r.err.substr (r.err.size () - hint.size ()), hint);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.status, 1);
}

// The licence lines of --version are looked up as one message; the first
// line and the authors' names are not translated.
TEST (Translation, VersionLicenceLines)
{
  struct Case
  {
    const char *lc_all;
    std::string licence;
  };
  const std::vector<Case> cases = {
    {"C.UTF-8", "XX LICENCE\nXX FREE SOFTWARE\nXX NO WARRANTY\n"},
    {"C", "License GPLv3+: GNU GPL version 3 or later "
          "<https://gnu.org/licenses/gpl.html>.\n"
          "This is free software: you are free to change and redistribute "
          "it.\nThere is NO WARRANTY, to the extent permitted by law.\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.lc_all);
      Result r = run ({prog, "--version"}, locale (c.lc_all, "xx"));
      // After the name line and the copyright line.
      std::size_t at = r.out.find ('\n');
      ASSERT_NE (at, std::string::npos) << r.out;
      at = r.out.find ('\n', at + 1);
      ASSERT_NE (at, std::string::npos) << r.out;
      EXPECT_EQ (r.out.substr (at + 1, c.licence.size ()), c.licence);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
    }
}

// What --debug tells comes from the catalogue too, the reason with it;
// the interval keeps its period.  German, from the shipped catalogue.
TEST (Translation, DebugLinesInGerman)
{
  struct Case
  {
    std::vector<std::string> options;
    std::string told;
  };
  lorp_test::Temp_dir d;
  const std::string f = d.write ("f", "a\n");
  const std::string name = "\u00bb" + f + "\u00ab";
  const std::string polled
      = prog + ": " + name + ": wird alle 0.05 s abgefragt: ";
  const std::vector<Case> cases = {
    {{"---disable-inotify"}, polled + "das Abfragen wurde verlangt\n"},
    {{},
     built_with_events ()
         ? prog + ": " + name
               + ": wird mit den \u00c4nderungsmeldungen des Kernels "
                 "verfolgt\n"
         : polled + "dieses Programm wurde ohne \u00c4nderungsmeldungen "
                    "gebaut\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.told);
      std::vector<std::string> argv{prog, "--debug", "-f", "-s", "0.05"};
      argv.insert (argv.end (), c.options.begin (), c.options.end ());
      argv.push_back (f);
      Child child (argv, locale ("C.UTF-8", "de"));
      ASSERT_TRUE (out_becomes (child, "a\n"));
      ASSERT_TRUE (err_becomes (child, c.told));
      child.kill_and_reap ();
      EXPECT_EQ (child.err (), c.told);
    }
}

// The help line of --debug, in German.
TEST (Translation, DebugHelpLineInGerman)
{
  Result r = run ({prog, "--help"}, locale ("C.UTF-8", "de"));
  EXPECT_NE (r.out.find ("\n      --debug              auf der "
                         "Standardfehlerausgabe melden, wie jede\n"
                         "                             Datei verfolgt "
                         "wird\n"),
             std::string::npos)
      << r.out;
  EXPECT_EQ (r.status, 0);
}

}  // namespace
