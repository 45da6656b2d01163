#include "lib/c_strcasecmp.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lorp::c_strcasecmp;

int
sign (int v)
{
  return (v > 0) - (v < 0);
}

TEST (CStrcasecmp, FoldsOnlyAsciiLetters)
{
  struct Case
  {
    const char *a;
    const char *b;
    int sign;
  };
  const std::vector<Case> cases = {
    { "UTF-8", "utf-8", 0 },
    { "gb18030", "GB18030", 0 },
    { "AZaz", "azAZ", 0 },
    { "", "", 0 },
    { "abc", "abd", -1 },
    { "ABC", "abd", -1 },
    { "b", "A", 1 },
    { "a", "", 1 },
    { "", "a", -1 },
    { "utf-8", "UTF-8x", -1 },
    // Neighbours of the letters must not fold into them: a comparison by
    // bit 0x20 would make these pairs equal.
    { "@", "`", -1 },
    { "[", "{", -1 },
    { "]", "}", -1 },
    { "\xc9", "\xe9", -1 },
    // Bytes compare as unsigned values.
    { "\xff", "a", 1 },
    { "a", "\x80", -1 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (std::string (c.a) + " vs " + c.b);
      EXPECT_EQ (sign (c_strcasecmp (c.a, c.b)), c.sign);
      EXPECT_EQ (sign (c_strcasecmp (c.b, c.a)), -c.sign);
    }
}

TEST (CStrcasecmp, SameStringIsEqual)
{
  const char *s = "Mixed";
  EXPECT_EQ (c_strcasecmp (s, s), 0);
}

}  // namespace
