// The line-end count of the forward line algorithms, against the obvious
// byte-by-byte count, for newlines and for NUL (-z): every length and
// alignment around the 16-byte steps, runs long enough to fill a lane's
// counter, and bytes that differ from the delimiter only in their high bit.
#include <cstddef>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "src/output/newlines.hpp"

namespace {

using lorp::count_newlines;

std::size_t
slow_count (const char *p, std::size_t n, char delimiter = '\n')
{
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; i++)
    c += p[i] == delimiter;
  return c;
}

TEST (CountNewlines, EveryLengthAndAlignment)
{
  std::mt19937 gen (7);
  // Newlines and NUL, their high-bit twins 0x8a and 0x80, and other bytes,
  // in equal parts.
  const char alphabet[] = {'\n', '\x8a', 'a', '\0', '\x80', '\x0b', '\xff'};
  std::string data (200, ' ');
  for (char &c : data)
    c = alphabet[gen () % sizeof alphabet];
  for (char delimiter : {'\n', '\0'})
    for (std::size_t start = 0; start < 17; start++)
      for (std::size_t n = 0; start + n <= data.size (); n++)
        {
          SCOPED_TRACE ("delimiter " + std::to_string (delimiter) + ", start "
                        + std::to_string (start) + ", length "
                        + std::to_string (n));
          ASSERT_EQ (count_newlines (data.data () + start, n, delimiter),
                     slow_count (data.data () + start, n, delimiter));
        }
}

// Each of the 16 lanes counts the newlines at its position; a lane that
// wrapped at 256 would lose counts.
TEST (CountNewlines, LongRunsAndLargeBlocks)
{
  struct Case
  {
    const char *what;
    std::string data;
  };
  std::string sparse (1 << 20, 'x');
  for (std::size_t i = 0; i < sparse.size (); i += 79)
    sparse[i] = '\n';
  std::string every_16th (16 * 300, 'y');
  for (std::size_t i = 5; i < every_16th.size (); i += 16)
    every_16th[i] = '\n';
  const std::vector<Case> cases = {
    {"newlines only, 255 steps", std::string (16 * 255, '\n')},
    {"newlines only, 256 steps", std::string (16 * 256, '\n')},
    {"newlines only, a few blocks and a tail", std::string (100003, '\n')},
    {"one lane, 300 steps", every_16th},
    {"a megabyte of short lines", sparse},
    {"no newline at all", std::string (70000, '\x8a')},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      for (std::size_t start : {0, 1, 15})
        EXPECT_EQ (count_newlines (c.data.data () + start,
                                   c.data.size () - start, '\n'),
                   slow_count (c.data.data () + start,
                               c.data.size () - start));
    }
}

// NUL as the delimiter counts NUL bytes only: a newline is an ordinary byte
// then, and a lane of NULs fills its counter like one of newlines.
TEST (CountNewlines, NulDelimiter)
{
  struct Case
  {
    const char *what;
    std::string data;
    std::size_t count;
  };
  std::string records;
  for (int i = 0; i < 1000; i++)
    records += "line\none\n" + std::string (1, '\0');
  const std::vector<Case> cases = {
    {"newlines only", std::string (16 * 300, '\n'), 0},
    {"NUL only, 256 steps", std::string (16 * 256, '\0'), 16 * 256},
    {"high-bit twins only", std::string (16 * 300, '\x80'), 0},
    {"records holding newlines", records, 1000},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      for (std::size_t start : {0, 1, 15})
        {
          const std::size_t n = c.data.size () - start;
          const std::size_t got
              = count_newlines (c.data.data () + start, n, '\0');
          EXPECT_EQ (got, slow_count (c.data.data () + start, n, '\0'));
          if (start == 0)
            {
              EXPECT_EQ (got, c.count);
            }
        }
    }
}

}  // namespace
