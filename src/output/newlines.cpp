// One memchr per line costs a call and its set-up for every ~80 bytes; a
// compare over 16 bytes at a time has no per-line work at all.
#include "src/output/newlines.hpp"

#include <cstring>

namespace lorp {

namespace {

// 16 lanes of one byte: the width every x86-64 (SSE2) and AArch64 (NEON)
// processor has, so the compiler maps it onto single instructions.
typedef unsigned char lanes __attribute__ ((vector_size (16)));
constexpr std::size_t lane_count = sizeof (lanes);

// Each lane counts to at most 255 before the lanes are added up.
constexpr std::size_t max_rounds = 255;

}  // namespace

std::size_t
count_newlines (const char *p, std::size_t n, char delimiter)
{
  std::size_t count = 0;
  // The delimiter in every lane: one broadcast before the loop.
  const unsigned char d = delimiter;
  const lanes line_end = lanes{} + d;

  while (n >= lane_count)
    {
      std::size_t rounds = n / lane_count;
      if (rounds > max_rounds)
        rounds = max_rounds;
      lanes sum = {};
      for (std::size_t r = 0; r < rounds; r++)
        {
          lanes v;
          // Blocks start anywhere: a copy makes no promise about alignment.
          std::memcpy (&v, p, lane_count);
          // A comparison gives all ones (-1) in each lane that matched.
          sum -= (lanes) (v == line_end);
          p += lane_count;
        }
      n -= rounds * lane_count;
      for (std::size_t i = 0; i < lane_count; i++)
        count += sum[i];
    }

  for (; n != 0; n--)
    count += *p++ == delimiter;
  return count;
}

}  // namespace lorp
