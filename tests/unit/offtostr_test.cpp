#include "lib/offtostr.hpp"

#include <climits>
#include <cstdint>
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
    {-100, "-100"},
    {INT64_MAX, "9223372036854775807"},
    {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.text);
      char buf[INT_BUFSIZE_BOUND_OFF_T];
      char *p = offtostr (c.value, buf);
      EXPECT_STREQ (p, c.text);
      EXPECT_EQ (p + std::string (c.text).size (), buf + 20);
      EXPECT_EQ (imaxtostr (c.value, buf), p);
      EXPECT_STREQ (imaxtostr (c.value, buf), c.text);
    }
}

}  // namespace
