// The newline count of the forward line algorithms, against the obvious
// byte-by-byte count: every length and alignment around the 16-byte steps,
// runs long enough to fill a lane's counter, and bytes that differ from a
// newline only in their high bit.
#include <cstddef>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "src/output/newlines.hpp"

namespace {

using lorp::count_newlines;

std::size_t
slow_count (const char *p, std::size_t n)
{
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; i++)
    c += p[i] == '\n';
  return c;
}

TEST (CountNewlines, EveryLengthAndAlignment)
{
  std::mt19937 gen (7);
  // Newlines, their high-bit twin 0x8a, and other bytes, in equal parts.
  const char alphabet[] = {'\n', '\x8a', 'a', '\0', '\x0b', '\xff'};
  std::string data (200, ' ');
  for (char &c : data)
    c = alphabet[gen () % sizeof alphabet];
  for (std::size_t start = 0; start < 17; start++)
    for (std::size_t n = 0; start + n <= data.size (); n++)
      {
        SCOPED_TRACE ("start " + std::to_string (start) + ", length "
                      + std::to_string (n));
        ASSERT_EQ (count_newlines (data.data () + start, n),
                   slow_count (data.data () + start, n));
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
                                   c.data.size () - start),
                   slow_count (c.data.data () + start,
                               c.data.size () - start));
    }
}

}  // namespace
