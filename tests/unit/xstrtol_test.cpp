// Numbers with multiplier suffixes: codes, stored values, both widths.
#include "lib/xstrtol.hpp"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>

#include "tests/support/emulation.hpp"
#include <string>
#include <vector>

namespace {

using namespace lorp;

// Both a valid result, as for "18446744073709551615", and the value stored on overflow, so only
// the code tells the two apart.
constexpr std::uintmax_t umax = UINTMAX_MAX;
// Nothing stored: the output variable keeps this value.
constexpr std::uintmax_t untouched = 4242;

// One base 10 conversion and its expected outcome. The same rows serve the code and value test,
// the end pointer test and, passed through narrowed, the unsigned long test, so a new row must
// hold for all three.
struct Case
{
  const char *suffixes; // null: any trailing text is ignored
  const char *text;
  strtol_error code;
  std::uintmax_t value;
  int consumed; // characters before *ptr, -1 when not checked
};

// The '0' is not a suffix itself: it permits a second part after the letter. With it "2KB" and
// "2KD" are 2 * 1000 and "2KiB" is 2 * 1024. A capital B is not in the set as a first letter, so
// "10B" stops after the digits.
constexpr const char *count_set = "bkKmMGTPEZY0";

const std::vector<Case> &
cases ()
{
  // Limits come in pairs around 2^64. 15E is 15 * 2^60 and fits, while 16E is exactly 2^64 and
  // overflows. 36028797018963968 is 2^55, so times 512 it is 2^64 too; one less gives 2^64 - 512,
  // which is umax - 511. A suffix without digits counts as one of it, so "k" is 1024. A bad
  // trailing character does not undo the scaling before it: "2Kx" stores 2048 and stops at the x.
  // After an overflow the suffix is still parsed, so "99999999999999999999k" consumes all 21
  // characters.
  static const std::vector<Case> c = {
    // Counts as -n and -c take them.
    { count_set, "10", LONGINT_OK, 10, 2 },
    { count_set, "+10", LONGINT_OK, 10, 3 },
    { count_set, " 10", LONGINT_OK, 10, 3 },
    { count_set, "-5", LONGINT_INVALID, untouched, -1 },
    { count_set, " \t-5", LONGINT_INVALID, untouched, -1 },
    { count_set, "-0", LONGINT_INVALID, untouched, -1 },
    { count_set, "2k", LONGINT_OK, 2048, 2 },
    { count_set, "2K", LONGINT_OK, 2048, 2 },
    { count_set, "2KB", LONGINT_OK, 2000, 3 },
    { count_set, "2kB", LONGINT_OK, 2000, 3 },
    { count_set, "2KiB", LONGINT_OK, 2048, 4 },
    { count_set, "2KD", LONGINT_OK, 2000, 3 },
    { count_set, "2Ki", LONGINT_INVALID_SUFFIX_CHAR, 2048, 2 },
    { count_set, "2Kx", LONGINT_INVALID_SUFFIX_CHAR, 2048, 2 },
    { count_set, "2KBx", LONGINT_INVALID_SUFFIX_CHAR, 2000, 3 },
    { count_set, "2MB", LONGINT_OK, 2000000, 3 },
    { count_set, "2MiB", LONGINT_OK, 2097152, 4 },
    { count_set, "3G", LONGINT_OK, 3ull << 30, 2 },
    { count_set, "1T", LONGINT_OK, 1ull << 40, 2 },
    { count_set, "1P", LONGINT_OK, 1ull << 50, 2 },
    { count_set, "1PB", LONGINT_OK, 1000000000000000ull, 3 },
    { count_set, "b", LONGINT_OK, 512, 1 },
    { count_set, "k", LONGINT_OK, 1024, 1 },
    { count_set, "KB", LONGINT_OK, 1000, 2 },
    { count_set, "3b", LONGINT_OK, 1536, 2 },
    { count_set, "10B", LONGINT_INVALID_SUFFIX_CHAR, 10, 2 },
    { count_set, "1 ", LONGINT_INVALID_SUFFIX_CHAR, 1, 1 },
    { count_set, "0x10", LONGINT_INVALID_SUFFIX_CHAR, 0, 1 },
    { count_set, "1E", LONGINT_OK, 1ull << 60, 2 },
    { count_set, "15E", LONGINT_OK, 15ull << 60, 3 },
    { count_set, "16E", LONGINT_OVERFLOW, umax, 3 },
    { count_set, "18EB", LONGINT_OK, 18000000000000000000ull, 4 },
    { count_set, "19EB", LONGINT_OVERFLOW, umax, 4 },
    { count_set, "1Z", LONGINT_OVERFLOW, umax, 2 },
    { count_set, "1Y", LONGINT_OVERFLOW, umax, 2 },
    { count_set, "18446744073709551615", LONGINT_OK, umax, 20 },
    { count_set, "18446744073709551616", LONGINT_OVERFLOW, umax, 20 },
    { count_set, "99999999999999999999", LONGINT_OVERFLOW, umax, 20 },
    { count_set, "99999999999999999999k", LONGINT_OVERFLOW, umax, 21 },
    { count_set, "99999999999999999999x",
      LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW, umax, 20 },
    { count_set, "16Ex", LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW, umax, 3 },
    { count_set, "36028797018963967b", LONGINT_OK, umax - 511, 18 },
    { count_set, "36028797018963968b", LONGINT_OVERFLOW, umax, 18 },
    { count_set, "", LONGINT_INVALID, untouched, -1 },
    { count_set, "x", LONGINT_INVALID, untouched, -1 },
    { count_set, "+", LONGINT_INVALID, untouched, -1 },
    { count_set, " ", LONGINT_INVALID, untouched, -1 },

    // The obsolete +N / -N forms: only b is a suffix.
    { "b", "5", LONGINT_OK, 5, 1 },
    { "b", "5b", LONGINT_OK, 2560, 2 },
    { "b", "5c", LONGINT_INVALID_SUFFIX_CHAR, 5, 1 },
    { "b", "5bf", LONGINT_INVALID_SUFFIX_CHAR, 2560, 2 },
    { "b", "5k", LONGINT_INVALID_SUFFIX_CHAR, 5, 1 },
    { "b", "36028797018963968b", LONGINT_OVERFLOW, umax, 18 },
    { "b", "99999999999999999999c", LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW,
      umax, 20 },

    // No suffix at all, as for --pid and --max-unchanged-stats.
    { "", "12", LONGINT_OK, 12, 2 },
    { "", "0", LONGINT_OK, 0, 1 },
    { "", "12k", LONGINT_INVALID_SUFFIX_CHAR, 12, 2 },
    { "", "k", LONGINT_INVALID, untouched, -1 },
    { "", "", LONGINT_INVALID, untouched, -1 },

    // Without the '0' flag a second letter is never part of the suffix.
    { "KB", "2KB", LONGINT_INVALID_SUFFIX_CHAR, 2048, 2 },
    { "KiB", "2KiB", LONGINT_INVALID_SUFFIX_CHAR, 2048, 2 },
    // The rarer letters, and an allowed letter that has no factor.
    { "cwB", "3w", LONGINT_OK, 6, 2 },
    { "cwB", "3c", LONGINT_OK, 3, 2 },
    { "cwB", "3B", LONGINT_OK, 3072, 2 },
    { "B0", "3BB", LONGINT_OK, 3072, 3 },
    { "mgt0", "1m", LONGINT_OK, 1ull << 20, 2 },
    { "mgt0", "1gB", LONGINT_OK, 1000000000, 3 },
    { "mgt0", "1tD", LONGINT_OK, 1000000000000ull, 3 },
    { "x", "3x", LONGINT_INVALID_SUFFIX_CHAR, 3, 1 },

    // A null set ignores whatever follows the number.
    { nullptr, "12xyz", LONGINT_OK, 12, 2 },
    { nullptr, "12k", LONGINT_OK, 12, 2 },
    { nullptr, "k", LONGINT_INVALID, untouched, -1 },
    { nullptr, "99999999999999999999", LONGINT_OVERFLOW, umax, 20 },
  };
  return c;
}

std::string
trace (const Case &c)
{
  // A null set gets a label of its own, since appending a null pointer to a string is undefined.
  return std::string ("set=") + (c.suffixes ? c.suffixes : "(null)")
         + " text=\"" + c.text + "\"";
}

TEST (Xstrtoumax, CodesAndValues)
{
  for (const Case &c : cases ())
    {
      SCOPED_TRACE (trace (c));
      // No row expects 4242 from a successful conversion, so finding it afterwards shows that
      // nothing was stored.
      std::uintmax_t v = untouched;
      EXPECT_EQ (xstrtoumax (c.text, nullptr, 10, &v, c.suffixes), c.code);
      // Checked whatever the code, because a bad suffix or an overflow stores a value as well.
      EXPECT_EQ (v, c.value);
    }
}

TEST (Xstrtoumax, EndPointerPointsPastTheSuffix)
{
  for (const Case &c : cases ())
    {
      // These are the LONGINT_INVALID rows, where no number was found.
      if (c.consumed < 0)
        continue;
      SCOPED_TRACE (trace (c));
      std::uintmax_t v = untouched;
      char *end = nullptr;
      EXPECT_EQ (xstrtoumax (c.text, &end, 10, &v, c.suffixes), c.code);
      // The end lies after the last accepted part of the suffix: 4 characters for "2KiB", but 2
      // for "2Ki", where the i without its B is not taken.
      EXPECT_EQ (end, c.text + c.consumed);
    }
}

// The narrow version's outcome of a case of the table: the same where the
// value fits (scaling only grows a value, so no step overflows either);
// otherwise the type's maximum and an overflow, which a 32-bit unsigned
// long meets long before uintmax_t does.
Case
narrowed (Case c)
{
  // With a 32-bit unsigned long, "3G" is 3221225472 and stays as it is, while "1T" is clamped to
  // 4294967295. Where unsigned long is as wide as uintmax_t, no row is changed.
  if (c.value != untouched && c.value > ULONG_MAX)
    {
      c.value = ULONG_MAX;
      // The codes combine as bits, so "16Ex" keeps its invalid suffix next to the overflow. A row
      // with LONGINT_OK must come out as plain LONGINT_OVERFLOW, which relies on LONGINT_OK being
      // zero.
      c.code = static_cast<strtol_error> (c.code | LONGINT_OVERFLOW);
    }
  return c;
}

TEST (Xstrtoul, SameCodesAndValuesAsTheWideVersionWhereTheyFit)
{
  for (const Case &wide : cases ())
    {
      SCOPED_TRACE (trace (wide));
      const Case c = narrowed (wide);
      unsigned long v = untouched;
      EXPECT_EQ (xstrtoul (c.text, nullptr, 10, &v, c.suffixes), c.code);
      EXPECT_EQ (v, c.value);
    }
}

TEST (Xstrtoul, OverflowsAtItsOwnMaximum)
{
  // Built from the limit itself, so that the text is right for either width of unsigned long.
  const std::string max = std::to_string (ULONG_MAX);
  unsigned long v = untouched;
  EXPECT_EQ (xstrtoul (max.c_str (), nullptr, 10, &v, count_set), LONGINT_OK);
  EXPECT_EQ (v, ULONG_MAX);
  // With equal widths the addition below would wrap around to 0, and "0" would test no overflow.
  if (std::uintmax_t (ULONG_MAX) == UINTMAX_MAX)
    GTEST_SKIP () << "unsigned long is as wide as uintmax_t here: the wide "
                     "version's overflow cases cover it";
  const std::string above = std::to_string (std::uintmax_t (ULONG_MAX) + 1);
  // Reset because v already holds ULONG_MAX from the call before, which would hide an overflow
  // that stored nothing.
  v = untouched;
  EXPECT_EQ (xstrtoul (above.c_str (), nullptr, 10, &v, count_set),
             LONGINT_OVERFLOW);
  EXPECT_EQ (v, ULONG_MAX);
  std::uintmax_t w = untouched;
  // The same text must pass in the wide version, which shows that the overflow came from the
  // narrower type and not from the text.
  EXPECT_EQ (xstrtoumax (above.c_str (), nullptr, 10, &w, count_set),
             LONGINT_OK);
  EXPECT_EQ (w, std::uintmax_t (ULONG_MAX) + 1);
}

TEST (Xstrtoumax, OtherBasesGoToTheLibrary)
{
  std::uintmax_t v = 0;
  // The empty set allows no trailing text, so LONGINT_OK also means that the 0x prefix and both
  // digits were read: 1 * 16 + 15 is 31.
  EXPECT_EQ (xstrtoumax ("0x1f", nullptr, 16, &v, ""), LONGINT_OK);
  EXPECT_EQ (v, 31u);
  // Base 0 takes the base from the prefix, here 16.
  EXPECT_EQ (xstrtoumax ("0x1f", nullptr, 0, &v, ""), LONGINT_OK);
  EXPECT_EQ (v, 31u);
  // 36 is the largest base allowed; its digits run from 0 to 9 and then a to z, which makes z 35.
  EXPECT_EQ (xstrtoumax ("z", nullptr, 36, &v, ""), LONGINT_OK);
  EXPECT_EQ (v, 35u);
}

TEST (XstrtoumaxDeathTest, BaseOutOfRangeIsAnAssertion)
{
  // Set before the first EXPECT_DEATH, which reads the flag when it runs.
  GTEST_FLAG_SET (death_test_style, lorp_test::death_test_style ());
  std::uintmax_t v;
  // 37 and, below, -1 lie just outside the two ends of the range. The pattern is the text of the
  // asserted condition as it appears on stderr, so rewording the assertion in the library means
  // changing it here too.
  EXPECT_DEATH ((void)xstrtoumax ("1", nullptr, 37, &v, ""),
                "0 <= strtol_base && strtol_base <= 36");
  // Never initialised, as the call must die on its base before any result matters.
  unsigned long ul;
  EXPECT_DEATH ((void)xstrtoul ("1", nullptr, -1, &ul, ""),
                "0 <= strtol_base && strtol_base <= 36");
}

} // namespace
