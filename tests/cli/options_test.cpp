// Option parsing: every refused option or argument (message on standard
// error, nothing on standard output, status 1), the accepted forms, and the
// warnings about settings that have no effect.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

// One run and all it must produce. The defaults describe a refusal (status 1, nothing on standard
// output), so a refused case lists just its arguments and message, while an accepted case writes
// out all four values. The cases are brace-initialised by position, so the order of the fields
// matters.
struct Case
{
  std::vector<string> args;
  string err;
  int status = 1;
  string out = "";
};

// Runs the cases one after the other, with the same options for each, and compares both streams
// and the status exactly. The comparisons are EXPECTs, so one wrong case does not hide the results
// of those after it.
void
check (const std::vector<Case> &cases, const Run_options &opts = {})
{
  for (const Case &c : cases)
    {
      // Each argument stands in brackets, so that an empty one or one with a space can be seen in
      // a failure: { "-n", " -1" } gives "[-n] [ -1] ".
      string trace;
      for (const string &a : c.args)
        trace += "[" + a + "] ";
      SCOPED_TRACE (trace);
      Result r = run_lorp (c.args, opts);
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.out, c.out);
      EXPECT_EQ (r.status, c.status);
    }
}

// An existing operand: a refused option must end the run before it is read.
class OptionErrors : public ::testing::Test
{
protected:
  // Must be declared before the file, whose initialiser calls it: members are initialised in the
  // order of their declaration.
  Temp_dir dir;
  // Has content on purpose: if a refused run went on to print it, the comparison with an empty
  // standard output would fail.
  string file = dir.write ("file", numbered_lines (1, 20));
};

TEST_F (OptionErrors, BadCounts)
{
  // The overflow cases sit right at the limit: 16E is 16 * 2^60 = 2^64, and 36028797018963968b is
  // 2^55 * 512 = 2^64, each one more than the largest count. A hyphen is removed only as the very
  // first character, so "-18446744073709551616" is reported without it but " -1" is reported
  // whole. A leading space alone is no error (" 3" is accepted below), but a trailing one is.
  check ({
      { { "-n", "x", file }, lorp_diag ("x: invalid number of lines") },
      { { "--lines=x", file }, lorp_diag ("x: invalid number of lines") },
      { { "--lin", "1x", file }, lorp_diag ("1x: invalid number of lines") },
      { { "-c", "x", file }, lorp_diag ("x: invalid number of bytes") },
      { { "--bytes=10B", file }, lorp_diag ("10B: invalid number of bytes") },
      { { "-c2Ki", file }, lorp_diag ("2Ki: invalid number of bytes") },
      // One hyphen is removed, and the message shows the rest.
      { { "-n", "--5", file }, lorp_diag ("-5: invalid number of lines") },
      { { "-n", "-", file }, lorp_diag (": invalid number of lines") },
      { { "-n", "", file }, lorp_diag (": invalid number of lines") },
      { { "-n", "+", file }, lorp_diag ("+: invalid number of lines") },
      { { "-n", "+-1", file }, lorp_diag ("+-1: invalid number of lines") },
      { { "-n", " -1", file }, lorp_diag (" -1: invalid number of lines") },
      { { "-n", "1 ", file }, lorp_diag ("1 : invalid number of lines") },
      { { "-n", "1.5", file }, lorp_diag ("1.5: invalid number of lines") },
      // Exact up to 2^64-1; one more, or a suffix beyond it, overflows.
      { { "-n", "18446744073709551616", file },
        lorp_diag ("18446744073709551616: invalid number of lines") },
      { { "-c", "-18446744073709551616", file },
        lorp_diag ("18446744073709551616: invalid number of bytes") },
      { { "-c", "+16E", file }, lorp_diag ("+16E: invalid number of bytes") },
      { { "-c", "1Z", file }, lorp_diag ("1Z: invalid number of bytes") },
      { { "-c", "36028797018963968b", file },
        lorp_diag ("36028797018963968b: invalid number of bytes") },
      // Options before the bad one have taken effect, but nothing is output.
      { { "-v", "-n", "3", "-c", "y", file },
        lorp_diag ("y: invalid number of bytes") },
  });
}

TEST_F (OptionErrors, BadNumericArgumentsOfLongOptions)
{
  // Begins with the colon, so that the refused value can be put in front of it. For an empty value
  // the message therefore starts with the colon.
  const string stats = ": invalid maximum number of unchanged stats between "
                       "opens";
  // 2147483648 is 2^31, one above the largest PID accepted. Cut to 32 bits, 4294967296 would
  // become 0 and 4294967297 would become 1, both acceptable values, so these cases catch a
  // conversion that narrows before it checks the range. The suffixes that counts allow are refused
  // here, as "5k" shows. An interval of 1e400 is too large for a double and is refused, although a
  // literal "inf" is accepted in the tests of accepted forms.
  check ({
      { { "--max-unchanged-stats=x", file }, lorp_diag ("x" + stats) },
      { { "--max-unchanged-stats=5k", file }, lorp_diag ("5k" + stats) },
      { { "--max-unchanged-stats=-1", file }, lorp_diag ("-1" + stats) },
      { { "--max-unchanged-stats=", file }, lorp_diag (stats) },
      { { "--max-unchanged-stats=18446744073709551616", file },
        lorp_diag ("18446744073709551616" + stats) },
      { { "--pid=2147483648", file }, lorp_diag ("2147483648: invalid PID") },
      // Beyond a 32-bit unsigned long as well: the same message there.
      { { "--pid=4294967296", file }, lorp_diag ("4294967296: invalid PID") },
      { { "--pid=4294967297", file }, lorp_diag ("4294967297: invalid PID") },
      { { "--pid=-1", file }, lorp_diag ("-1: invalid PID") },
      { { "--pid=x", file }, lorp_diag ("x: invalid PID") },
      { { "--pid=5k", file }, lorp_diag ("5k: invalid PID") },
      { { "--pid=", file }, lorp_diag (": invalid PID") },
      { { "--pid=99999999999999999999", file },
        lorp_diag ("99999999999999999999: invalid PID") },
      // Among good ones, following or not: the first bad value ends the run.
      { { "--pid=1", "--pid=x", "--pid=2", file }, lorp_diag ("x: invalid PID") },
      { { "-f", "--pid=0", "--pid=1", "--pid=2147483648", file },
        lorp_diag ("2147483648: invalid PID") },
      { { "--pid=1", "--pid=y", "--pid=-1", file },
        lorp_diag ("y: invalid PID") },
      { { "-s", "-1", file }, lorp_diag ("-1: invalid number of seconds") },
      { { "-s", "nan", file }, lorp_diag ("nan: invalid number of seconds") },
      { { "-s", "1,5", file }, lorp_diag ("1,5: invalid number of seconds") },
      { { "--sleep-interval=x", file },
        lorp_diag ("x: invalid number of seconds") },
      { { "-s", "", file }, lorp_diag (": invalid number of seconds") },
      { { "-s", "1 ", file }, lorp_diag ("1 : invalid number of seconds") },
      { { "-s", "1s", file }, lorp_diag ("1s: invalid number of seconds") },
      { { "-s", "1e400", file },
        lorp_diag ("1e400: invalid number of seconds") },
      { { "-s", "-inf", file },
        lorp_diag ("-inf: invalid number of seconds") },
  });
}

TEST_F (OptionErrors, DigitOptionsOutsideTheObsoleteForm)
{
  // The second operand is what takes "-5" and "-12" out of the obsolete form; its content plays no
  // part.
  const string other = dir.write ("other", "x\n");
  // Digits are taken as single-letter options, one at a time, so "-12" is reported by its first
  // digit, 1. An additional option before or after the digit has the same effect as a second
  // operand, and so does a digit inside a cluster such as "-q0".
  check ({
      { { "-5", file, other },
        lorp_diag ("option used in invalid context -- 5") },
      { { "-12", file, other },
        lorp_diag ("option used in invalid context -- 1") },
      { { "-5", "-v", file },
        lorp_diag ("option used in invalid context -- 5") },
      { { "-v", "-3", file },
        lorp_diag ("option used in invalid context -- 3") },
      { { "-n", "3", "-7", file },
        lorp_diag ("option used in invalid context -- 7") },
      { { "-5", "--", file, other },
        lorp_diag ("option used in invalid context -- 5") },
      { { "-q0", file }, lorp_diag ("option used in invalid context -- 0") },
      // Letters in the wrong order are no obsolete count.
      { { "-5lc", file }, lorp_diag ("option used in invalid context -- 5") },
  });
}

// getopt_long's own diagnostic, then the hint; nothing else.
TEST_F (OptionErrors, UnrecognisedMissingAndAmbiguous)
{
  // Where an argument is missing, the option has to come last: in { "-n", file } the file name
  // would be taken as the count. The bad option after the file is still found, because getopt_long
  // looks for options beyond the first operand. An abbreviation is ambiguous when it begins
  // several names, as "--s" does; "--follow-name" is longer than "--follow" and so abbreviates
  // nothing.
  check ({
      { { "-x", file }, lorp_diag ("invalid option -- 'x'") + lorp_hint () },
      { { file, "-x" }, lorp_diag ("invalid option -- 'x'") + lorp_hint () },
      { { "--bogus", file },
        lorp_diag ("unrecognized option '--bogus'") + lorp_hint () },
      { { "--follow-name", file },
        lorp_diag ("unrecognized option '--follow-name'") + lorp_hint () },
      { { file, "-n" },
        lorp_diag ("option requires an argument -- 'n'") + lorp_hint () },
      { { file, "-s" },
        lorp_diag ("option requires an argument -- 's'") + lorp_hint () },
      { { file, "--lines" },
        lorp_diag ("option '--lines' requires an argument") + lorp_hint () },
      { { file, "--pid" },
        lorp_diag ("option '--pid' requires an argument") + lorp_hint () },
      { { "--help=x" },
        lorp_diag ("option '--help' doesn't allow an argument")
            + lorp_hint () },
      { { "--retry=1", file },
        lorp_diag ("option '--retry' doesn't allow an argument")
            + lorp_hint () },
      { { "--debug=1", file },
        lorp_diag ("option '--debug' doesn't allow an argument")
            + lorp_hint () },
      { { "--s", "1", file },
        lorp_diag ("option '--s' is ambiguous; possibilities: '--silent' "
                   "'--sleep-interval'")
            + lorp_hint () },
      { { "--ver", file },
        lorp_diag ("option '--ver' is ambiguous; possibilities: '--verbose' "
                   "'--version'")
            + lorp_hint () },
      // The options that begin with a hyphen are typed with three.
      { { "--disable-inotify", file },
        lorp_diag ("unrecognized option '--disable-inotify'") + lorp_hint () },
  });
}

TEST_F (OptionErrors, FollowKeywords)
{
  // Follows each diagnostic below, for a wrong keyword and for an ambiguous one alike, and comes
  // before the hint.
  const string valid = "Valid arguments are:\n  - 'descriptor'\n  - 'name'\n";
  // A keyword may be shortened but not lengthened or written in another case, so "names" and
  // "Name" are invalid. The empty keyword begins both "descriptor" and "name", which makes it
  // ambiguous rather than invalid.
  check ({
      { { "--follow=x", file },
        lorp_diag ("invalid argument 'x' for '--follow'") + valid
            + lorp_hint () },
      { { "--follow=names", file },
        lorp_diag ("invalid argument 'names' for '--follow'") + valid
            + lorp_hint () },
      { { "--follow=Name", file },
        lorp_diag ("invalid argument 'Name' for '--follow'") + valid
            + lorp_hint () },
      { { "--follow=descriptors", file },
        lorp_diag ("invalid argument 'descriptors' for '--follow'") + valid
            + lorp_hint () },
      { { "--follow=", file },
        lorp_diag ("ambiguous argument '' for '--follow'") + valid
            + lorp_hint () },
      // The message names the option in full, whatever was typed.
      { { "--fol=x", file },
        lorp_diag ("invalid argument 'x' for '--follow'") + valid
            + lorp_hint () },
      { { "--f=x", file },
        lorp_diag ("invalid argument 'x' for '--follow'") + valid
            + lorp_hint () },
  });
}

// Standard input cannot be followed by name, even with a count of 0.
TEST_F (OptionErrors, StandardInputByName)
{
  const string cannot = lorp_diag ("cannot follow '-' by name");
  Run_options opts;
  // Would show up on standard output if the run read its input before refusing it.
  opts.input = "in\n";
  // Standard input counts whether it is named by "-" or implied by the lack of operands. The good
  // file before "-" must not be shown either: the operands are checked together before the first
  // one is output. In "-f --follow=name" the later option decides the mode.
  check (
      {
          { { "-F" }, cannot },
          { { "-F", "-" }, cannot },
          { { "--follow=name" }, cannot },
          { { "--follow=n", file, "-" }, cannot },
          { { "-f", "--follow=name", "-n", "0" }, cannot },
          { { "-F", "-c", "0", file, "-" }, cannot },
          { { "-F", "-s", "0.05", "-n", "+0" }, cannot },
      },
      opts);
}

// Accepted forms, checked by their effect on a short run.
class Accepted : public ::testing::Test
{
protected:
  Temp_dir dir;
  // The 20 lines take 51 bytes: 9 lines of 2 bytes and 11 lines of 3. The byte counts in the tests
  // below rely on this.
  string file = dir.write ("file", numbered_lines (1, 20));
};

TEST_F (Accepted, CountsAndTheirSigns)
{
  const string f = file;
  check ({
      { { "-n", "3", f }, "", 0, numbered_lines (18, 20) },
      { { "-n", "-3", f }, "", 0, numbered_lines (18, 20) },
      { { "--lines=+18", f }, "", 0, numbered_lines (18, 20) },
      { { "-n+18", f }, "", 0, numbered_lines (18, 20) },
      { { "-n", " 3", f }, "", 0, numbered_lines (18, 20) },
      { { "-n", "0", f }, "", 0, "" },
      { { "-n", "+0", f }, "", 0, numbered_lines (1, 20) },
      { { "-n", "+1", f }, "", 0, numbered_lines (1, 20) },
      { { "-n", "+2", f }, "", 0, numbered_lines (2, 20) },
      { { "-c", "+0", f }, "", 0, numbered_lines (1, 20) },
      { { "-c", "6", f }, "", 0, "19\n20\n" },
      { { "--bytes=-6", f }, "", 0, "19\n20\n" },
      { { "-c", "+46", f }, "", 0, "19\n20\n" },
      { { "-n", "1k", f }, "", 0, numbered_lines (1, 20) },
      { { "-n", "1KB", f }, "", 0, numbered_lines (1, 20) },
      { { "-n", "18446744073709551615", f }, "", 0, numbered_lines (1, 20) },
      { { "-c", "+18446744073709551615", f }, "", 0, "" },
      // Beyond 32 bits, which a count never passes through.
      { { "-n", "4294967297", f }, "", 0, numbered_lines (1, 20) },
      { { "-n", "+4294967297", f }, "", 0, "" },
      { { "-c", "4294967297", f }, "", 0, numbered_lines (1, 20) },
      { { "-c", "+4294967297", f }, "", 0, "" },
      { { "-n", "4G", f }, "", 0, numbered_lines (1, 20) },
      // A later -n or -c never clears the '+' of an earlier one.
      { { "-n", "+3", "-n", "5", f }, "", 0, numbered_lines (5, 20) },
      { { "-n", "5", "-n", "+3", f }, "", 0, numbered_lines (3, 20) },
      { { "-c", "+3", "-n", "18", f }, "", 0, numbered_lines (18, 20) },
      // The last of -n and -c decides the unit.
      { { "-c", "3", "-n", "2", f }, "", 0, numbered_lines (19, 20) },
      { { "-n", "2", "-c", "3", f }, "", 0, "20\n" },
      // Options after operands, and abbreviated long names.
      { { f, "-n", "2" }, "", 0, numbered_lines (19, 20) },
      { { "--li=2", f }, "", 0, numbered_lines (19, 20) },
      { { "--by", "3", f }, "", 0, "20\n" },
  });
}

TEST_F (Accepted, HeaderModes)
{
  const string other = dir.write ("other", "x\n");
  // Without the empty line that separates two outputs: it belongs to a header that follows earlier
  // output, so the cases add it themselves.
  const string h1 = "==> " + file + " <==\n";
  const string h2 = "==> " + other + " <==\n";
  // Headers appear by default once there are two operands, even if both name the same file. Of -q
  // and -v the later one wins, against the number of operands too: "-q -v" gives a single file its
  // header, and "-v -q" takes the headers from two.
  check ({
      { { "-n", "1", file }, "", 0, "20\n" },
      { { "-n", "1", "-v", file }, "", 0, h1 + "20\n" },
      { { "-n", "1", "--verbose", file }, "", 0, h1 + "20\n" },
      { { "-n", "1", file, other }, "", 0, h1 + "20\n\n" + h2 + "x\n" },
      { { "-n", "1", "-q", file, other }, "", 0, "20\nx\n" },
      { { "-n", "1", "--quiet", file, other }, "", 0, "20\nx\n" },
      { { "-n", "1", "--silent", file, other }, "", 0, "20\nx\n" },
      { { "-n", "1", "-q", "-v", file }, "", 0, h1 + "20\n" },
      { { "-n", "1", "-v", "-q", file, other }, "", 0, "20\nx\n" },
      { { "-n", "1", file, file }, "", 0, h1 + "20\n\n" + h1 + "20\n" },
  });
}

TEST_F (Accepted, IntervalsAndOtherSettingsWithoutFollowing)
{
  // The same output is expected in each case: the values are parsed and accepted, but change
  // nothing when no file is followed.
  const string last = numbered_lines (20, 20);
  // 0x1p-2 is a hexadecimal 0.25. 1e-400 is too small for a double and is accepted, unlike 1e400,
  // which is refused. 18446744073709551615 is 2^64-1, the largest value that fits. "--d" is not
  // ambiguous, because the name of "---disable-inotify" itself begins with a hyphen and so does
  // not start with "d".
  check ({
      { { "-n1", "-s", "0", file }, "", 0, last },
      { { "-n1", "-s", "0.5", file }, "", 0, last },
      { { "-n1", "-s", " 2", file }, "", 0, last },
      { { "-n1", "-s", "1e-3", file }, "", 0, last },
      { { "-n1", "-s", "0x1p-2", file }, "", 0, last },
      { { "-n1", "-s", "inf", file }, "", 0, last },
      { { "-n1", "--sleep-interval=1e-400", file }, "", 0, last },
      { { "-n1", "--max-unchanged-stats=0", file }, "", 0, last },
      { { "-n1", "--max-unchanged-stats=18446744073709551615", file },
        "",
        0,
        last },
      { { "-n1", "--max-unchanged-stats=+7", file }, "", 0, last },
      { { "-n1", "--max-unchanged-stats=4294967297", file }, "", 0, last },
      { { "-n1", "--pid=0", file }, "", 0, last },
      { { "-n1", "--pid=0", "--pid=0", file }, "", 0, last },
      { { "-n1", "---disable-inotify", file }, "", 0, last },
      { { "-n1", "---presume-input-pipe", file }, "", 0, last },
      { { "-n1", "---pr", file }, "", 0, last },
      // Nothing is followed, so there is nothing to tell.
      { { "-n1", "--debug", file }, "", 0, last },
      { { "-n1", "--d", file }, "", 0, last },
  });
}

// "--" ends the options; POSIXLY_CORRECT stops them at the first operand.
TEST_F (Accepted, EndOfOptionsAndPosixlyCorrect)
{
  const string v = dir.write ("-v", "dash v\n");
  Run_options opts;
  // The file has to be named by a bare "-v": a full path would not begin with a hyphen and could
  // not be mistaken for an option.
  opts.cwd = dir.path ();
  check ({ { { "-n", "1", "--", "-v" }, "", 0, "dash v\n" } }, opts);

  // A copy, so the working directory is kept while the later run with opts stays free of the
  // variable.
  Run_options posix = opts;
  posix.env["POSIXLY_CORRECT"] = "1";
  check (
      {
          { { "file", "-n", "1" },
            lorp_diag (
                "cannot open '-n' for reading: No such file or directory")
                + lorp_diag (
                    "cannot open '1' for reading: No such file or directory"),
            1,
            "==> file <==\n" + numbered_lines (11, 20) },
      },
      posix);
  // Without it the options are gathered from anywhere.
  check ({ { { "file", "-n", "1" }, "", 0, "20\n" } }, opts);
}

// Settings that mean nothing in the chosen mode: a warning, and the run
// goes on.  Standard input is a pipe, so following ends after the initial
// output.
TEST (OptionWarnings, AfterTheLastOption)
{
  const string retry_ignored = lorp_diag (
      "warning: --retry ignored; --retry is useful only when following");
  const string retry_initial
      = lorp_diag ("warning: --retry only effective for the initial open");
  const string pid_ignored = lorp_diag (
      "warning: PID ignored; --pid=PID is useful only when following");
  Run_options opts;
  // Fewer than the default 10 lines, so a run without a count prints all of it.
  opts.input = "a\nb\n";
  // "-F" turns on both following by name and retrying. A later "-f" changes just the first of
  // these, so the retry is left over and draws the warning about the initial open. With "--pid=5
  // --retry" the retry warning still comes first: the order is fixed and does not follow the
  // arguments. A PID of 0 counts as none given, so it draws no warning, but it does not cancel
  // another PID either.
  check (
      {
          { { "--retry" }, retry_ignored, 0, "a\nb\n" },
          { { "--retry", "-q", "-n", "1" }, retry_ignored, 0, "b\n" },
          { { "--retry", "-f" }, retry_initial, 0, "a\nb\n" },
          { { "-f", "--retry", "-s", "0.05" }, retry_initial, 0, "a\nb\n" },
          { { "--retry", "--follow=descriptor" }, retry_initial, 0, "a\nb\n" },
          // -f after -F goes back to following the descriptor.
          { { "-F", "-f" }, retry_initial, 0, "a\nb\n" },
          { { "-F", "--follow" }, retry_initial, 0, "a\nb\n" },
          { { "-F", "--follow=d" }, retry_initial, 0, "a\nb\n" },
          { { "--pid=5" }, pid_ignored, 0, "a\nb\n" },
          { { "--pid=5", "--retry" },
            retry_ignored + pid_ignored,
            0,
            "a\nb\n" },
          { { "--pid=0" }, "", 0, "a\nb\n" },
          { { "-f", "--pid=2147483647" }, "", 0, "a\nb\n" },
          // However many processes are given: one warning.
          { { "--pid=5", "--pid=6", "--pid=7" }, pid_ignored, 0, "a\nb\n" },
          { { "--pid=0", "--pid=5", "--pid=0", "--pid=5" },
            pid_ignored,
            0,
            "a\nb\n" },
          { { "--pid=0", "--pid=0" }, "", 0, "a\nb\n" },
          { { "-f", "--pid=2147483647", "--pid=2147483646" },
            "",
            0,
            "a\nb\n" },
          { { "-f" }, "", 0, "a\nb\n" },
      },
      opts);
}

// -F alone, with a file: no warning; it follows by name and retries.
TEST (OptionWarnings, FollowByNameWithRetryIsQuiet)
{
  Temp_dir d;
  const string f = d.write ("f", "one\n");
  auto c = start_lorp ({ "-F", "-s", "0.05", f });
  // The file may be removed only after its first content has come out. Otherwise the program could
  // find it missing at its first open, and a different path would be tested.
  ASSERT_TRUE (c->wait_for_out ("one\n"));
  // A file that is removed and re-created is picked up again by name.
  ASSERT_EQ (unlink (f.c_str ()), 0);
  // Written under another name and then renamed, so that the new file appears under the followed
  // name with its content complete.
  const string g = d.write ("g", "two\n");
  ASSERT_EQ (rename (g.c_str (), f.c_str ()), 0);
  EXPECT_TRUE (c->wait_for_out ("two\n"));
  c->kill_and_reap ();
  // Looks for this word alone, since messages about the file going away and coming back may also
  // stand on standard error.
  EXPECT_EQ (c->err ().find ("warning"), string::npos) << c->err ();
}

// The warning about following a terminal is printed before anything is
// read, and the run goes on.
TEST (OptionWarnings, FollowingATerminalOnStandardInput)
{
  // A pseudo-terminal takes the place of a real one, so the test also works where none is
  // attached. O_NOCTTY keeps it from becoming the controlling terminal of the test process.
  const int master = posix_openpt (O_RDWR | O_NOCTTY);
  ASSERT_GE (master, 0) << strerror (errno);
  ASSERT_EQ (grantpt (master), 0);
  // The other side cannot be opened until it has been unlocked, so this comes before any run that
  // uses its name.
  ASSERT_EQ (unlockpt (master), 0);
  // Copied into a string, because ptsname returns a static buffer that a later call may overwrite.
  const string slave = ptsname (master);
  const string warning = lorp_diag (
      "warning: following standard input indefinitely is ineffective");

  // Standard input is followed when implied, when named by "-", and with a count of 0, which does
  // not end the run early while following.
  for (const std::vector<string> &args :
       { std::vector<string>{ "-f", "-s", "0.05" },
         std::vector<string>{ "-f", "-s", "0.05", "-" },
         std::vector<string>{ "--follow=descriptor", "-n", "0" } })
    {
      SCOPED_TRACE (args[0] + " " + args.back ());
      Run_options opts;
      opts.stdin_file = slave;
      auto c = start_lorp (args, opts);
      EXPECT_TRUE (c->wait_for_err (warning));
      // Still running after the warning, so the warning is not fatal.
      EXPECT_FALSE (c->wait_exit (std::chrono::milliseconds (200)));
      c->kill_and_reap ();
      // Compared in full, so a repeated warning or any further message fails the test.
      EXPECT_EQ (c->err (), warning);
    }

  // Not following, or not reading standard input: no warning.
  Temp_dir d;
  const string f = d.write ("f", "x\n");
  Run_options opts;
  opts.stdin_file = slave;
  // Ends by itself although nothing is ever typed on the terminal, because a count of 0 without
  // following reads no input.
  Result r = run_lorp ({ "-n", "0" }, opts);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
  // Standard input is still the terminal here, but the operand is a file: the warning depends on
  // what is followed, not on what standard input is.
  auto c = start_lorp ({ "-f", "-s", "0.05", f }, opts);
  EXPECT_TRUE (c->wait_for_out ("x\n"));
  c->kill_and_reap ();
  EXPECT_EQ (c->err (), "");
  // Held open until the last run is over, since closing this side hangs up the terminal the runs
  // have as standard input.
  close (master);
}

// A count of 0 without following ends the run before any operand is
// opened; with following, or counted from the start, it does not.
TEST (ZeroCount, EndsTheRunAtOnceUnlessFollowingOrFromStart)
{
  Temp_dir d;
  // A path to a file that is never created. Opening it would give a message and status 1, so a
  // silent success shows that it was not touched.
  const string missing = d.file ("missing");
  const string f = d.write ("f", "a\nb\n");
  // The check is on the value after its sign and suffix have been dealt with: "-0" and "0k" are
  // zero as well. Even "-v" prints no header then. "+0" counts from the start, so the operands are
  // opened as usual and the missing one is reported.
  check ({
      { { "-n", "0", missing }, "", 0, "" },
      { { "-c", "0", missing, f }, "", 0, "" },
      { { "-c", "-0", "-v", f }, "", 0, "" },
      { { "-n", "0k", missing }, "", 0, "" },
      { { "-n", "+0", f }, "", 0, "a\nb\n" },
      { { "-n", "+0", missing },
        lorp_diag ("cannot open '" + missing
                   + "' for reading: No such file or directory"),
        1,
        "" },
  });

  auto c = start_lorp ({ "-n", "0", "-f", "-s", "0.05", f });
  // The pause also gives the program time to get to the end of the file. A line appended before
  // that would count as old content and, with a count of 0, would not be shown.
  EXPECT_FALSE (c->wait_exit (std::chrono::milliseconds (300)));
  d.append ("f", "c\n");
  EXPECT_TRUE (c->wait_for_out ("c\n"));
  c->kill_and_reap ();
  // The whole output is the appended line: the two lines that were there at the start must not
  // appear.
  EXPECT_EQ (c->out (), "c\n");
}

} // namespace
