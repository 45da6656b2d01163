/*
 * Checks the decimal text of offsets from zero through one and two digits to both ends of the
 * 64-bit range. The text is built at the end of the caller's buffer, so the string begins at the
 * returned pointer and not at the start of the buffer.
 */
#include "lib/offtostr.hpp"

#include <climits>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using lorp::imaxtostr;
using lorp::INT_BUFSIZE_BOUND_OFF_T;
using lorp::offtostr;

TEST (Offtostr, FormatsValuesAndEndsAtIndex20)
{
  struct Case
  {
    off_t value;
    const char *text;
  };
  const Case cases[] = {
    {0, "0"},
    {7, "7"},
    {9, "9"},
    {10, "10"},
    {-1, "-1"},
    {-10, "-10"},
    {-100, "-100"},
    {INT64_MIN + 1, "-9223372036854775807"},
    {INT64_MAX, "9223372036854775807"},
    {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.text);
      char buf[INT_BUFSIZE_BOUND_OFF_T];
      memset (buf, 'x', sizeof buf);
      char *p = offtostr (c.value, buf);
      EXPECT_STREQ (p, c.text);
      // The terminator sits at index 20 whatever the length: "-10" has to begin at index 17.
      EXPECT_EQ (p + std::string (c.text).size (), buf + 20);
      // Nothing in front of the text is written.
      EXPECT_EQ (std::string (buf, p), std::string (p - buf, 'x'));
      EXPECT_EQ (imaxtostr (c.value, buf), p);
      EXPECT_STREQ (imaxtostr (c.value, buf), c.text);
    }
}

// The sign, the 19 digits of the most negative value and the terminator.
TEST (Offtostr, BuffersHoldTheLongestText)
{
  EXPECT_EQ (INT_BUFSIZE_BOUND_OFF_T, 21);
  EXPECT_EQ (lorp::INT_BUFSIZE_BOUND_INTMAX, 21);
}

}  // namespace
