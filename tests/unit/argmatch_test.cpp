// Keyword matching with abbreviations, and the exact texts of a failed match.
#include "lib/argmatch.hpp"

#include <csetjmp>
#include <cstdio>
#include <gtest/gtest.h>

#include "tests/support/emulation.hpp"
#include <string>
#include <unistd.h>

#include "lib/progname.hpp"

namespace {

using namespace lorp;

enum Mode
{
  Mode_name = 1,
  Mode_descriptor = 2
};

const char *const follow_args[] = {"descriptor", "name", nullptr};
// Parallel to follow_args, without an entry for the closing null. "descriptor" has index 0 but
// value 2, so a result that was the value instead of the index would show up.
const Mode follow_vals[] = {Mode_descriptor, Mode_name};

// Synonyms: "never" and "no" stand for one value, "none" for another;
// "n" is an exact keyword that also abbreviates the others.
const char *const when_args[] = {"never", "no", "none", "always", "n",
                                 nullptr};
const int when_vals[] = {0, 0, 1, 2, 3};

TEST (Argmatch, ExactAbbreviatedAmbiguousAndInvalid)
{
  // follow and when are the indexes expected from the two tables, with -1 for no match and -2 for
  // an ambiguous one. Against when_args, "no" gives 1 as an exact keyword although "none" also
  // starts with it, and "ne" gives 0 because only "never" does.
  struct Case
  {
    const char *arg;
    std::ptrdiff_t follow;
    std::ptrdiff_t when;
  };
  const Case cases[] = {
    {"descriptor", 0, -1},
    {"name", 1, -1},
    {"d", 0, -1},
    {"desc", 0, -1},
    {"n", 1, 4},       // exact "n" wins over the abbreviations before it
    {"na", 1, -1},
    {"", -2, -2},      // abbreviates every keyword
    {"names", -1, -1},
    {"Name", -1, -1},
    {"x", -1, -1},
    {"ne", -1, 0},
    {"no", -1, 1},
    {"non", -1, 2},
    {"a", -1, 3},
    {"descriptors", -1, -1},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.arg);
      EXPECT_EQ (argmatch (c.arg, follow_args, follow_vals, sizeof (Mode)),
                 c.follow);
      EXPECT_EQ (argmatch (c.arg, when_args, when_vals, sizeof (int)),
                 c.when);
    }
}

TEST (Argmatch, AbbreviationOfSynonymsIsNotAmbiguous)
{
  const char *const args[] = {"never", "nope", "none", nullptr};
  const int vals[] = {7, 7, 8};
  EXPECT_EQ (argmatch ("nev", args, vals, sizeof (int)), 0);
  // never and nope are one value: the first match stands.
  const char *const syn[] = {"never", "nope", nullptr};
  // syn has two keywords, so just the first two entries of vals belong to it, and both are 7.
  EXPECT_EQ (argmatch ("n", syn, vals, sizeof (int)), 0);
  // none differs from never.
  EXPECT_EQ (argmatch ("n", args, vals, sizeof (int)), -2);
}

// Standard error of the test process, captured into a string.
class Stderr_capture
{
public:
  Stderr_capture ()
  {
    // Text buffered earlier must go to the old standard error before descriptor 2 is switched, or
    // it would end up in the capture.
    fflush (stderr);
    file_ = tmpfile ();
    saved_ = dup (2);
    dup2 (fileno (file_), 2);
  }
  // Call it once per capture: it puts descriptor 2 back and closes both the saved copy and the
  // file.
  std::string finish ()
  {
    fflush (stderr);
    dup2 (saved_, 2);
    close (saved_);
    std::string s;
    // Descriptor 2 shared its file offset with file_, so the position is at the end of the
    // captured text until this moves it back.
    rewind (file_);
    char buf[512];
    size_t n;
    while ((n = fread (buf, 1, sizeof buf, file_)) > 0)
      s.append (buf, n);
    fclose (file_);
    return s;
  }

private:
  FILE *file_;
  int saved_;
};

class ArgmatchMessages : public ::testing::Test
{
protected:
  void SetUp () override
  {
    // The expected texts begin with "lorp: ", so the name is fixed for each test and the previous
    // one put back in TearDown.
    saved_name_ = program_name;
    program_name = "lorp";
  }
  void TearDown () override { program_name = saved_name_; }

private:
  const char *saved_name_;
};

TEST_F (ArgmatchMessages, InvalidAndAmbiguousTexts)
{
  Stderr_capture cap;
  // The last argument is a failure result of argmatch: -1 selects the "invalid" wording and -2 the
  // "ambiguous" one.
  argmatch_invalid ("--follow", "x", -1);
  argmatch_invalid ("--follow", "", -2);
  EXPECT_EQ (cap.finish (), "lorp: invalid argument 'x' for '--follow'\n"
                            "lorp: ambiguous argument '' for '--follow'\n");
}

TEST_F (ArgmatchMessages, ValidListGroupsSynonyms)
{
  Stderr_capture cap;
  argmatch_valid (follow_args, follow_vals, sizeof (Mode));
  // "never" and "no" both have the value 0 and share a line; the values 1, 2 and 3 each start a
  // new one.
  argmatch_valid (when_args, when_vals, sizeof (int));
  EXPECT_EQ (cap.finish (), "Valid arguments are:\n"
                            "  - 'descriptor'\n"
                            "  - 'name'\n"
                            "Valid arguments are:\n"
                            "  - 'never', 'no'\n"
                            "  - 'none'\n"
                            "  - 'always'\n"
                            "  - 'n'\n");
}

// Kept at file level because the exit routine is a plain function without arguments and has no
// other way to reach the test's state.
std::jmp_buf exit_jump;
int exit_calls;

[[noreturn]] void
jumping_exit ()
{
  // Counted before the jump, since nothing after longjmp runs. The frames in between are dropped
  // without unwinding, so they must hold no object that needs its destructor.
  exit_calls++;
  std::longjmp (exit_jump, 1);
}

int returning_calls;

void
returning_exit ()
{
  returning_calls++;
}

TEST_F (ArgmatchMessages, XargmatchReturnsTheIndexOrReportsAndExits)
{
  exit_calls = 0;
  EXPECT_EQ (__xargmatch_internal ("--follow", "na", follow_args, follow_vals,
                                   sizeof (Mode), jumping_exit),
             1);
  EXPECT_EQ (exit_calls, 0);

  Stderr_capture cap;
  // setjmp gives 0 at first and 1 when jumping_exit comes back here, which skips the block and
  // goes on to the checks. cap is built before it and left unchanged until after the jump, so its
  // members are still valid.
  if (setjmp (exit_jump) == 0)
    {
      (void) __xargmatch_internal ("--follow", "names", follow_args,
                                   follow_vals, sizeof (Mode), jumping_exit);
      ADD_FAILURE () << "exit routine not called";
    }
  EXPECT_EQ (exit_calls, 1);
  EXPECT_EQ (cap.finish (), "lorp: invalid argument 'names' for '--follow'\n"
                            "Valid arguments are:\n"
                            "  - 'descriptor'\n"
                            "  - 'name'\n");

  // An exit routine that comes back leaves -1 to the caller.
  returning_calls = 0;
  // The first capture is finished by now, so this one saves the real standard error and not the
  // earlier temporary file.
  Stderr_capture cap2;
  EXPECT_EQ (__xargmatch_internal ("--follow", "", follow_args, follow_vals,
                                   sizeof (Mode), returning_exit),
             -1);
  EXPECT_EQ (returning_calls, 1);
  EXPECT_EQ (cap2.finish (), "lorp: ambiguous argument '' for '--follow'\n"
                             "Valid arguments are:\n"
                             "  - 'descriptor'\n"
                             "  - 'name'\n");
}

TEST (ArgmatchDeathTest, LibraryExitRoutineEndsWithStatusOne)
{
  GTEST_FLAG_SET (death_test_style, lorp_test::death_test_style ());
  // Shows that the replaceable pointer still holds the library's routine, so the call below tests
  // that one.
  EXPECT_EQ (argmatch_die, &__argmatch_die);
  // The routine ends its process, so the macro runs it in a child and checks the exit status from
  // outside.
  EXPECT_EXIT (argmatch_die (), ::testing::ExitedWithCode (1), "");
}

}  // namespace
