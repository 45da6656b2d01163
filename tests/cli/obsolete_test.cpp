// The obsolete first-argument counts (+5, -20c, -2b, -10f, ...), with the
// POSIX version set by _POSIX2_VERSION and with the built-in one.  Each case
// names the version it needs, so that the suite passes whichever version a
// build has built in; one table checks the build's own.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

string
cannot_open (const string &name)
{
  return lorp_diag ("cannot open '" + name
                    + "' for reading: No such file or directory");
}

struct Case
{
  std::vector<string> args;
  string out;
  string err = "";
  int status = 0;
  // Standard input; none means /dev/null.
  std::optional<string> input = std::nullopt;
};

// Operands are relative names in a directory of their own, so messages and
// headers show them as typed.
class Obsolete : public ::testing::Test
{
protected:
  Temp_dir dir;
  const string twenty = numbered_lines (1, 20);
  const string big = numbered_lines (1, 2000); // 8893 bytes

  void
  SetUp () override
  {
    dir.write ("file", twenty);
    dir.write ("big", big);
    dir.write ("a", "a1\na2\n");
    dir.write ("b", "b1\n");
  }

  // posix: the value of _POSIX2_VERSION, or none for the built-in one.
  void
  check (const std::vector<Case> &cases,
         const std::optional<string> &posix = std::nullopt)
  {
    for (const Case &c : cases)
      {
        string trace = "_POSIX2_VERSION=" + posix.value_or ("(unset)");
        for (const string &a : c.args)
          trace += " [" + a + "]";
        SCOPED_TRACE (trace);
        Run_options opts;
        opts.cwd = dir.path ();
        opts.env["_POSIX2_VERSION"] = posix;
        if (c.input)
          opts.input = *c.input;
        Result r = run_lorp (c.args, opts);
        EXPECT_EQ (r.out, c.out);
        EXPECT_EQ (r.err, c.err);
        EXPECT_EQ (r.status, c.status);
      }
  }
};

// A version before 200112, which keeps every obsolete form.
const string old_posix = "199209";

TEST_F (Obsolete, FormsOfTheOldVersion)
{
  check ({
      { { "+5", "file" }, numbered_lines (5, 20) },
      { { "+5l", "file" }, numbered_lines (5, 20) },
      { { "+5c", "file" }, twenty.substr (4) },
      { { "+0", "file" }, twenty },
      { { "+1", "file" }, twenty },
      { { "+", "file" }, numbered_lines (10, 20) },
      { { "+c", "file" }, twenty.substr (9) },
      { { "-5", "file" }, numbered_lines (16, 20) },
      { { "-5l", "file" }, numbered_lines (16, 20) },
      { { "-5c", "file" }, "9\n20\n" },
      { { "-2b", "big" }, big.substr (big.size () - 1024) },
      { { "+2b", "big" }, big.substr (1023) },
      { { "-l", "file" }, numbered_lines (11, 20) },
      { { "-c", "file" }, twenty.substr (twenty.size () - 10) },
      { { "-", "file" }, numbered_lines (11, 20) },
      // Standard input when the count is the only argument.
      { { "-b" }, big.substr (big.size () - 5120), "", 0, big },
      { { "-c" }, big.substr (big.size () - 10), "", 0, big },
      { { "+" }, numbered_lines (10, 2000), "", 0, big },
      { { "-" }, numbered_lines (1991, 2000), "", 0, big },
      { { "-3" }, numbered_lines (1998, 2000), "", 0, big },
      // "--" may follow, with at most one operand after it.
      { { "-5", "--", "file" }, numbered_lines (16, 20) },
      { { "-5", "--" }, numbered_lines (1996, 2000), "", 0, big },
      { { "+19", "--", "file" }, numbered_lines (19, 20) },
      // A lone "-" as the second argument is an operand, not an option.
      { { "-1", "-" }, "2000\n", "", 0, big },
  }, old_posix);
}

TEST_F (Obsolete, ArgumentsThatAreNotTheObsoleteForm)
{
  const string invalid5 = lorp_diag ("option used in invalid context -- 5");
  check ({
      // Too many operands: the digits reach normal parsing.
      { { "-5", "a", "b" }, "", invalid5, 1 },
      { { "-5", "--", "a", "b" }, "", invalid5, 1 },
      // The second argument looks like an option.
      { { "-5", "-v" }, "", invalid5, 1 },
      { { "-5", "-v", "file" }, "", invalid5, 1 },
      // f must come last, after the unit letter.
      { { "-fc", "file" },
        "",
        lorp_diag ("file: invalid number of bytes"),
        1 },
      { { "-5fc", "file" }, "", invalid5, 1 },
      { { "-5cl", "file" }, "", invalid5, 1 },
      { { "-5x", "file" }, "", invalid5, 1 },
      // +5 is then a file name; a and b get headers.
      { { "+5", "a", "b" },
        "==> a <==\na1\na2\n\n==> b <==\nb1\n",
        cannot_open ("+5"),
        1 },
      { { "+5x", "file" },
        "==> file <==\n" + numbered_lines (11, 20),
        cannot_open ("+5x"),
        1 },
  }, old_posix);
}

TEST_F (Obsolete, CountsThatDoNotFit)
{
  const string nines = "-" + string (20, '9');
  check ({
      { { nines },
        "",
        lorp_diag ("number in '" + nines + "' is too large"),
        1,
        big },
      { { nines, "file" },
        "",
        lorp_diag ("number in '" + nines + "' is too large"),
        1 },
      { { "+99999999999999999999c", "file" },
        "",
        lorp_diag ("number in '+99999999999999999999c' is too large"),
        1 },
      { { "-36028797018963968b", "file" },
        "",
        lorp_diag ("number in '-36028797018963968b' is too large"),
        1 },
      { { "-99999999999999999999f", "--", "file" },
        "",
        lorp_diag ("number in '-99999999999999999999f' is too large"),
        1 },
      // The largest count is still exact.
      { { "-18446744073709551615", "file" }, twenty },
      { { "-36028797018963967b", "file" }, twenty },
      { { "+18446744073709551615c", "file" }, "" },
  }, old_posix);
}

// A count of 0 ends the run before any operand is looked at.
TEST_F (Obsolete, ZeroCount)
{
  check ({
      { { "-0", "missing" }, "" },
      { { "-0c", "missing" }, "" },
      { { "-0" }, "", "", 0, big },
      { { "+0", "missing" }, "", cannot_open ("missing"), 1 },
      { { "+0c", "file" }, twenty },
  }, old_posix);
}

TEST_F (Obsolete, NewerPosixVersions)
{
  for (const char *version : { "200112", "200809", " 200112", "+200112" })
    check (
        {
            // +5 is a file name.
            { { "+5", "file" },
              "==> file <==\n" + numbered_lines (11, 20),
              cannot_open ("+5"),
              1 },
            { { "+", "file" },
              "==> file <==\n" + numbered_lines (11, 20),
              cannot_open ("+"),
              1 },
            // The '-' forms with digits or letters stay.
            { { "-5", "file" }, numbered_lines (16, 20) },
            { { "-5c", "file" }, "9\n20\n" },
            { { "-2b", "big" }, big.substr (big.size () - 1024) },
            { { "-l", "file" }, numbered_lines (11, 20) },
            { { "-5", "--", "file" }, numbered_lines (16, 20) },
            // A lone "-" is standard input, so both operands are printed.
            { { "-", "file" },
              "==> standard input <==\n" + numbered_lines (1991, 2000)
                  + "\n==> file <==\n" + numbered_lines (11, 20),
              "",
              0,
              big },
            // A lone -c is the option, which wants its argument.
            { { "-c" },
              "",
              lorp_diag ("option requires an argument -- 'c'") + lorp_hint (),
              1 },
            { { "-c", "file" },
              "",
              lorp_diag ("file: invalid number of bytes"),
              1 },
            { { "-c5" }, big.substr (big.size () - 5), "", 0, big },
        },
        string (version));
}

// Without _POSIX2_VERSION, or with a text that is not a whole number, the
// built-in version is in force: the obsolete reading before 200112, the
// usual one from then on.
TEST_F (Obsolete, TheBuiltInVersion)
{
  SCOPED_TRACE ("built in: " + std::to_string (DEFAULT_POSIX2_VERSION));
  const bool obsolete = DEFAULT_POSIX2_VERSION < 200112;
  const string both = "==> standard input <==\n" + numbered_lines (1991, 2000)
                      + "\n==> file <==\n" + numbered_lines (11, 20);
  const std::vector<Case> cases = {
    obsolete ? Case{ { "+5", "file" }, numbered_lines (5, 20) }
             : Case{ { "+5", "file" },
                     "==> file <==\n" + numbered_lines (11, 20),
                     cannot_open ("+5"),
                     1 },
    obsolete ? Case{ { "-c" }, big.substr (big.size () - 10), "", 0, big }
             : Case{ { "-c" },
                     "",
                     lorp_diag ("option requires an argument -- 'c'")
                         + lorp_hint (),
                     1 },
    obsolete ? Case{ { "-c", "4" }, "", cannot_open ("4"), 1, big }
             : Case{ { "-c", "4" }, "000\n", "", 0, big },
    obsolete ? Case{ { "-", "file" }, numbered_lines (11, 20) }
             : Case{ { "-", "file" }, both, "", 0, big },
    // The forms with '-' and digits, and counts given to -n and -c, mean
    // the same under every version.
    { { "-5", "file" }, numbered_lines (16, 20) },
    { { "-n", "+19", "file" }, numbered_lines (19, 20) },
    { { "-c", "+2", "a" }, "1\na2\n" },
  };
  check (cases);
  for (const char *version : { "", "2001x", "200112 ", "x" })
    check (cases, string (version));
}

// A trailing f follows by descriptor; -cf counts bytes first.
TEST_F (Obsolete, TrailingFFollows)
{
  struct Follow_case
  {
    std::vector<string> args;
    string initial;
  };
  const Follow_case cases[] = {
    { { "-f", "a" }, "a1\na2\n" },    { { "-cf", "a" }, "a1\na2\n" },
    { { "-1f", "--", "a" }, "a2\n" }, { { "+2lf", "a" }, "a2\n" },
    { { "-3cf", "a" }, "a2\n" },
  };
  int round = 0;
  for (const Follow_case &c : cases)
    {
      SCOPED_TRACE (c.args[0]);
      const string name = "f" + std::to_string (round++);
      dir.write (name, "a1\na2\n");
      std::vector<string> args = c.args;
      args.back () = name;
      Run_options opts;
      opts.cwd = dir.path ();
      opts.env["_POSIX2_VERSION"] = old_posix;
      auto child = start_lorp (args, opts);
      ASSERT_TRUE (child->wait_for_out (c.initial)) << child->out ();
      dir.append (name, "more\n");
      // The interval is the default second: allow for a few.
      EXPECT_TRUE (child->wait_for_out (c.initial + "more\n",
                                        std::chrono::seconds (10)))
          << child->out ();
      EXPECT_FALSE (child->exited ());
      child->kill_and_reap ();
      EXPECT_EQ (child->err (), "");
    }
}

} // namespace
