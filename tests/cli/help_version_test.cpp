// --help and --version: the texts byte for byte, the program name as
// invoked, the translation-teams line by locale, and lost output.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config.hpp"
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/locale_gen.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

// Everything between the usage line and the ancillary lines.
const char help_body[]
    = R"(Print the last 10 lines of each FILE to standard output.
With more than one FILE, precede each with a header giving the file name.
With no FILE, or when FILE is -, read standard input.

Mandatory arguments to long options are mandatory for short options too.
  -c, --bytes=K            output the last K bytes; or use -c +K to output
                             bytes starting with the Kth of each file
  -f, --follow[={name|descriptor}]
                           output appended data as the file grows;
                             an absent option argument means 'descriptor'
  -F                       same as --follow=name --retry
  -n, --lines=K            output the last K lines, instead of the last 10;
                             or use -n +K to output starting with the Kth
      --max-unchanged-stats=N
                           with --follow=name, reopen a FILE which has not
                             changed size after N (default 5) iterations
                             to see if it has been unlinked or renamed
                             (this is the usual case of rotated log files);
                             with inotify, this option is rarely useful
      --pid=PID            with -f, terminate after process ID, PID dies
  -q, --quiet, --silent    never output headers giving file names
      --retry              keep trying to open a file if it is inaccessible
  -s, --sleep-interval=N   with -f, sleep for approximately N seconds
                             (default 1.0) between iterations;
                             with inotify and --pid=P, check process P at
                             least once every N seconds
  -v, --verbose            always output headers giving file names
  -z, --zero-terminated    line delimiter is NUL, not newline
      --debug              tell on standard error how each file is followed
      --help     display this help and exit
      --version  output version information and exit

If the first character of K (the number of bytes or lines) is a '+',
print beginning with the Kth item from the start of each file, otherwise,
print the last K items in the file.  K may have a multiplier suffix:
b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,
GB 1000*1000*1000, G 1024*1024*1024, and so on for T, P, E, Z, Y.

With --follow (-f), lorp defaults to following the file descriptor, which
means that even if a lorp'ed file is renamed, lorp will continue to track
its end.  This default behavior is not desirable when you really want to
track the actual name of the file, not the file descriptor (e.g., log
rotation).  Use --follow=name in that case.  That causes lorp to track the
named file in a way that accommodates renaming, removal and creation.
)";

// program: argv[0] as given; base: its last component.
string
help_text (const string &program, const string &base, bool translation_line)
{
  // The name goes in here exactly as argv[0] was given, directory and all, while base is kept for
  // the last two lines. Callers compare the result as one string, so spacing, line order and the
  // final newline all count.
  string s = "Usage: " + program + " [OPTION]... [FILE]...\n";
  s += help_body;
  // The body already ends with a newline, so the leading one here makes the blank line before the
  // ancillary lines. PACKAGE_URL has to be a string literal, because it is joined to its
  // neighbours at compile time.
  s += "\nNimb fernbox online help: <" PACKAGE_URL ">\n";
  // When false, the line disappears as a whole; the lines around it stay as they are and no blank
  // line is left in its place.
  if (translation_line)
    s += "Report " + base
         + " translation bugs to <" PACKAGE_TRANSLATION_URL ">\n";
  s += "For complete documentation, run: info fernbox '" + base
       + " invocation'\n";
  return s;
}

// The command name is a literal here, not a parameter as in help_text, so one constant serves
// however the program was invoked.
const string version_text
    = "lorp (Nimb fernbox) " PACKAGE_VERSION "\n"
      "Copyright (C) 2026 The Nimb fernbox developers.\n"
      "License GPLv3+: GNU GPL version 3 or later "
      "<https://gnu.org/licenses/gpl.html>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n"
      "\n"
      "Written by Ada Quillfeather, Bram Okonkwo, Celia Marchetti,\n"
      "and Dmitri Vossberg.\n";

TEST (Help, FullTextOnStandardOutputOnly)
{
  Result r = run_lorp ({ "--help" });
  // Passing lorp_binary () as the program name expects run_lorp to start lorp under that very
  // path. The "true" also makes this depend on the child's message locale being one that gets the
  // translation line.
  EXPECT_EQ (r.out, help_text (lorp_binary (), "lorp", true));
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
}

// Usage and hint lines show the name as invoked; the translation and
// documentation lines only its last component.
TEST (Help, ProgramNameAsInvoked)
{
  Temp_dir d;
  const string link = d.file ("lorp");
  // A link's relative target is resolved from the link's own directory, so lorp_binary () has to
  // be an absolute path here. Without the link the later runs mean nothing, hence ASSERT.
  ASSERT_EQ (symlink (lorp_binary ().c_str (), link.c_str ()), 0)
      << strerror (errno);
  ASSERT_EQ (mkdir (d.file ("sub").c_str (), 0755), 0);
  // The last component differs from "lorp" on purpose: a name fixed in the program would pass with
  // the first link but fail with this one.
  const string other = d.file ("sub/lastbit");
  ASSERT_EQ (symlink (lorp_binary ().c_str (), other.c_str ()), 0)
      << strerror (errno);

  // Unlike run_lorp, run takes the program as the first element, which is how the test chooses the
  // name lorp sees.
  Result r = run ({ link, "--help" });
  EXPECT_EQ (r.out, help_text (link, "lorp", true));
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);

  r = run ({ other, "--help" });
  EXPECT_EQ (r.out, help_text (other, "lastbit", true));
  EXPECT_EQ (r.status, 0);

  // Found through PATH, the name has no directory at all.
  Run_options opts;
  // With the temporary directory as the whole PATH, "lorp" resolves to the first link made above,
  // so the full name and its last component are the same word.
  opts.env["PATH"] = d.path ();
  r = run ({ "lorp", "--help" }, opts);
  EXPECT_EQ (r.out, help_text ("lorp", "lorp", true));
  EXPECT_EQ (r.status, 0);

  // The hint after a bad option names the program the same way.
  r = run ({ link, "-x" });
  // Both the diagnostic and the hint carry the full path of the link, not its last component.
  EXPECT_EQ (r.err, lorp_diag (link, "invalid option -- 'x'") + "Try '" + link
                        + " --help' for more information.\n");
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.status, 1);

  r = run ({ other, "--follow=x" });
  // The list of valid arguments stands between the diagnostic and the hint, and its order is part
  // of the comparison.
  EXPECT_EQ (r.err, lorp_diag (other, "invalid argument 'x' for '--follow'")
                        + "Valid arguments are:\n  - 'descriptor'\n"
                          "  - 'name'\nTry '"
                        + other + " --help' for more information.\n");
  EXPECT_EQ (r.status, 1);
}

// English speakers are not asked for translation reports.
TEST (Help, TranslationTeamsLineDependsOnTheMessageLocale)
{
  struct Case
  {
    // An empty optional stands for a variable that is unset, as opposed to one set to an empty
    // string.
    std::map<string, std::optional<string>> env;
    bool line;
  };
  // These cases need no generated locale, so they are checked on every machine.
  std::vector<Case> cases = {
    { { { "LC_ALL", "C" } }, true },
    { { { "LC_ALL", "POSIX" } }, true },
    { { { "LC_ALL", "C.UTF-8" } }, true },
  };
  // Empty when the locale could not be generated; the en_US cases are then left out and the test
  // ends as skipped.
  const std::optional<string> locpath
      = generated_locale_dir ("en_US", "UTF-8");
  if (locpath)
    {
      // LOCPATH makes the C library look for en_US.UTF-8 in the generated directory, so the case
      // does not depend on the locales installed.
      cases.push_back (
          { { { "LC_ALL", "en_US.UTF-8" }, { "LOCPATH", *locpath } }, false });
      // Only the message category counts.
      cases.push_back ({ { { "LC_ALL", std::nullopt },
                           { "LANG", "C" },
                           { "LC_MESSAGES", "en_US.UTF-8" },
                           { "LOCPATH", *locpath } },
                         false });
      // The mirror image of the case before: LC_MESSAGES outranks LANG, so messages are in C
      // although LANG names English, and the line is back. LC_ALL must be unset, since it would
      // override both.
      cases.push_back ({ { { "LC_ALL", std::nullopt },
                           { "LANG", "en_US.UTF-8" },
                           { "LC_MESSAGES", "C" },
                           { "LOCPATH", *locpath } },
                         true });
    }
  for (const Case &c : cases)
    {
      // The map is walked in key order, so a trace reads, for example, "LANG=C LC_ALL=(unset)
      // LC_MESSAGES=en_US.UTF-8 LOCPATH=...".
      string trace;
      for (const auto &[k, v] : c.env)
        trace += k + "=" + v.value_or ("(unset)") + " ";
      SCOPED_TRACE (trace);
      Run_options opts;
      opts.env = c.env;
      Result r = run_lorp ({ "--help" }, opts);
      EXPECT_EQ (r.out, help_text (lorp_binary (), "lorp", c.line));
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.status, 0);
    }
  // The skip comes after the loop, so the cases that could run have been checked by then; a
  // failure among them still makes the test fail, not skip.
  if (!locpath)
    GTEST_SKIP () << "localedef cannot generate en_US.UTF-8; only the "
                     "non-English locales were checked";
}

TEST (Version, FullTextOnStandardOutputOnly)
{
  Result r = run_lorp ({ "--version" });
  EXPECT_EQ (r.out, version_text);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);

  // The command name in it does not depend on how the program was called.
  Temp_dir d;
  const string link = d.file ("other-name");
  // The link's name shares nothing with "lorp", so a version text built from argv[0] would differ
  // in its first word.
  ASSERT_EQ (symlink (lorp_binary ().c_str (), link.c_str ()), 0);
  r = run ({ link, "--version" });
  EXPECT_EQ (r.out, version_text);
  EXPECT_EQ (r.status, 0);
}

// The first of --help and --version ends the run, before any operand is
// read and before later options are looked at.
TEST (HelpVersion, FirstOneWins)
{
  struct Case
  {
    std::vector<string> args;
    string out;
    string err;
    int status;
  };
  const string help = help_text (lorp_binary (), "lorp", true);
  const string bad_n
      = lorp_diag (lorp_binary (), "x: invalid number of lines");
  // "/nonexistent" would leave a message on standard error if it were opened. "--he" and "--vers"
  // are unambiguous abbreviations; "--ver" would fit --verbose too. In the last row the bad count
  // comes before --help, so its error ends the run first.
  const std::vector<Case> cases = {
    { { "--help", "--version" }, help, "", 0 },
    { { "--version", "--help" }, version_text, "", 0 },
    { { "--help", "--bogus", "-n", "x" }, help, "", 0 },
    { { "/nonexistent", "--help" }, help, "", 0 },
    { { "--he" }, help, "", 0 },
    { { "--vers" }, version_text, "", 0 },
    { { "-F", "--version", "-" }, version_text, "", 0 },
    { { "-n", "x", "--help" }, "", bad_n, 1 },
  };
  for (const Case &c : cases)
    {
      // The remainder keeps the index in range: with one argument, 1 % 1 is 0 and the trace shows
      // it twice, as "--he --he"; with two or more it is 1. The argument list must not be empty.
      SCOPED_TRACE (c.args[0] + " " + c.args[1 % c.args.size ()]);
      Result r = run_lorp (c.args);
      EXPECT_EQ (r.out, c.out);
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.status, c.status);
    }
}

// Neither text checks its writes; the exit-time check reports the loss.
TEST (HelpVersion, LostOutputIsAWriteError)
{
  for (const char *option : { "--help", "--version" })
    {
      SCOPED_TRACE (option);
      Run_options full;
      // Opening /dev/full succeeds but writing to it fails with ENOSPC, so the loss shows up only
      // once the text is written out.
      full.stdout_file = "/dev/full";
      Result r = run_lorp ({ option }, full);
      // The reason is worded by strerror in the test's own process, so the child has to use the
      // same message language for the texts to match.
      EXPECT_EQ (r.err,
                 lorp_diag (lorp_binary (),
                            "write error: " + string (strerror (ENOSPC))));
      EXPECT_EQ (r.status, 1);

      Run_options closed;
      // Here descriptor 1 is not open at all, so the error is EBADF instead. A fresh Run_options
      // keeps the /dev/full redirection out of this run.
      closed.close_stdout = true;
      r = run_lorp ({ option }, closed);
      EXPECT_EQ (r.err,
                 lorp_diag (lorp_binary (),
                            "write error: " + string (strerror (EBADF))));
      EXPECT_EQ (r.status, 1);
    }
}

} // namespace
