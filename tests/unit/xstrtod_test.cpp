// Validated conversion of intervals, and the locale-proof converter.
#include "lib/xstrtod.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "lib/c_strtod.hpp"
#include "tests/support/locale_gen.hpp"

namespace {

using namespace lorp;

// One text, whether xstrtod accepts it, and the value it must store. The value is compared for
// refused texts too: "2s" gives false but still stores 2.0.
struct Case
{
  const char *text;
  bool ok;
  double value;  // checked only when not NaN; NaN means "is NaN"
};

TEST (Xstrtod, WholeTextMustBeANumber)
{
  const Case cases[] = {
    {"2", true, 2.0},
    {" 2", true, 2.0},
    {"\t2.25", true, 2.25},
    {"2 ", false, 2.0},
    {"2s", false, 2.0},
    {"", false, 0.0},
    {".", false, 0.0},
    {"0.5", true, 0.5},
    {"0,5", false, 0.0},
    {"-1.5", true, -1.5},
    {"+3", true, 3.0},
    {"0x10", true, 16.0},
    {"1e3", true, 1000.0},
    {"1e400", false, HUGE_VAL},
    {"-1e400", false, -HUGE_VAL},
    {"1e-400", true, 0.0},
    {"inf", true, INFINITY},
    {"-infinity", true, -INFINITY},
    {"nan", true, NAN},
  };
  // Both converters must agree on each row. std::strtod follows LC_NUMERIC, so "0,5" is refused
  // through it only while the decimal point is a period.
  for (const Case &c : cases)
    for (auto convert : {c_strtod, static_cast<double (*) (const char *,
                                                             char **)> (
                                     std::strtod)})
      {
        SCOPED_TRACE (c.text);
        // No row expects 12345, so a call that stores nothing fails the value check.
        double d = 12345.0;
        EXPECT_EQ (xstrtod (c.text, nullptr, &d, convert), c.ok);
        // NaN compares unequal even to itself, so EXPECT_EQ could not check it.
        if (std::isnan (c.value))
          EXPECT_TRUE (std::isnan (d));
        else
          EXPECT_EQ (d, c.value);
      }
}

TEST (Xstrtod, WithAnEndPointerTrailingTextIsAllowed)
{
  const char *text = "2.5s";
  const char *end = nullptr;
  double d = 0;
  // With an end pointer the "s" is left to the caller, and end stops at index 3.
  EXPECT_TRUE (xstrtod (text, &end, &d, c_strtod));
  EXPECT_EQ (d, 2.5);
  EXPECT_EQ (end, text + 3);

  const char *none = "s";
  EXPECT_FALSE (xstrtod (none, &end, &d, c_strtod));
  // Without any number the call still fails, and end is set back to the start of the text.
  EXPECT_EQ (end, none);

  const char *big = "1e999x";
  // An end pointer does not excuse overflow, yet end moves past the five characters of "1e999".
  EXPECT_FALSE (xstrtod (big, &end, &d, c_strtod));
  EXPECT_EQ (end, big + 5);
}

// The period stays the decimal point in a locale that uses a comma, and the
// program's locale is left as it was.
TEST (CStrtod, PeriodWhateverTheNumericLocale)
{
  std::optional<std::string> locpath
    = lorp_test::generated_locale_dir ("de_DE", "UTF-8");
  if (!locpath)
    GTEST_SKIP () << "cannot generate de_DE.UTF-8 with localedef";

  // Copied, since the setenv below may invalidate the string getenv returned.
  const std::string old_locpath
    = getenv ("LOCPATH") ? getenv ("LOCPATH") : "";
  // Must come before setlocale, which looks here for the generated locale.
  setenv ("LOCPATH", locpath->c_str (), 1);
  // A null locale only queries. The name is copied because the next setlocale call may overwrite
  // it.
  const std::string before = setlocale (LC_NUMERIC, nullptr);
  ASSERT_NE (setlocale (LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  // The comma really is the decimal point here.
  ASSERT_EQ (std::strtod ("0,5", nullptr), 0.5);

  double d = 0;
  EXPECT_TRUE (xstrtod ("0.5", nullptr, &d, c_strtod));
  EXPECT_EQ (d, 0.5);
  EXPECT_FALSE (xstrtod ("0,5", nullptr, &d, c_strtod));
  EXPECT_STREQ (setlocale (LC_NUMERIC, nullptr), "de_DE.UTF-8");

  // errno is that of the conversion, not of the locale switch.
  errno = 0;
  c_strtod ("1e400", nullptr);
  EXPECT_EQ (errno, ERANGE);
  // A successful conversion leaves errno alone, so the value planted here must survive.
  errno = EBADF;
  c_strtod ("1", nullptr);
  EXPECT_EQ (errno, EBADF);

  // The locale belongs to the whole process, so later tests would otherwise read numbers with a
  // comma.
  setlocale (LC_NUMERIC, before.c_str ());
  if (old_locpath.empty ())
    unsetenv ("LOCPATH");
  else
    setenv ("LOCPATH", old_locpath.c_str (), 1);
}

TEST (CStrtod, EndPointerAndValue)
{
  const char *text = "  12.5e1abc";
  char *end = nullptr;
  EXPECT_EQ (c_strtod (text, &end), 125.0);
  // Two blanks and the six characters of "12.5e1" make 8.
  EXPECT_EQ (end, text + 8);
  EXPECT_EQ (c_strtod ("abc", &end), 0.0);
  EXPECT_STREQ (end, "abc");
  EXPECT_EQ (c_strtod ("7", nullptr), 7.0);
}

}  // namespace
