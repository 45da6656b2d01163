// Seconds as a double to a clamped, rounded-up timespec.
#include "lib/dtotimespec.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace lorp;

// The conversion clamps to these limits: too small gives tmin with 0 nanoseconds, too large gives
// tmax with 999999999.
constexpr time_t tmin = std::numeric_limits<time_t>::min ();
constexpr time_t tmax = std::numeric_limits<time_t>::max ();

TEST (Dtotimespec, ConvertsRoundsUpAndClamps)
{
  struct Case
  {
    double sec;
    time_t s;
    long ns;
  };
  // Nanoseconds count upwards from the second even for negative values, so -1.5 is -2 s plus
  // 500000000 ns. Any positive fraction below a nanosecond becomes a whole one. With a 64-bit
  // time_t, 9.2e18 still fits and 9.3e18 does not; NAN goes to the lower limit.
  const Case cases[] = {
    {0.0, 0, 0},
    {-0.0, 0, 0},
    {1.0, 1, 0},
    {1.5, 1, 500000000},
    {0.05, 0, 50000000},
    {0.25, 0, 250000000},
    {1e-10, 0, 1},
    {1e-300, 0, 1},
    {-1.5, -2, 500000000},
    {-0.25, -1, 750000000},
    {-1e-10, 0, 0},  // rounds up, toward zero
    {123456789.0, 123456789, 0},
    {9.2e18, 9200000000000000000, 0},
    {9.3e18, tmax, 999999999},
    {INFINITY, tmax, 999999999},
    {-1e300, tmin, 0},
    {-9.3e18, tmin, 0},
    {-INFINITY, tmin, 0},
    {NAN, tmin, 0},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.sec);
      timespec t = dtotimespec (c.sec);
      EXPECT_EQ (t.tv_sec, c.s);
      EXPECT_EQ (t.tv_nsec, c.ns);
    }
}

TEST (Dtotimespec, NanosecondsAlwaysInRange)
{
  // The uneven step gives many different fractions on both sides of zero.
  for (double sec = -3.0; sec < 3.0; sec += 0.0123456789)
    {
      SCOPED_TRACE (sec);
      timespec t = dtotimespec (sec);
      EXPECT_GE (t.tv_nsec, 0);
      EXPECT_LE (t.tv_nsec, 999999999);
      // Never shorter than asked, and at most a nanosecond longer.
      const double back = t.tv_sec + t.tv_nsec / 1e9;
      // The small slack allows for rounding in the sum computed as a double.
      EXPECT_GE (back, sec - 1e-12);
      EXPECT_LE (back, sec + 2e-9);
    }
}

TEST (MakeTimespec, HoldsBothMembers)
{
  timespec t = make_timespec (-7, 123);
  EXPECT_EQ (t.tv_sec, -7);
  EXPECT_EQ (t.tv_nsec, 123);
}

}  // namespace
