// Sums, comparisons and time left on timespec values.
#include "lib/timespec.hpp"

#include <gtest/gtest.h>
#include <limits>

#include "lib/dtotimespec.hpp"

namespace {

using namespace lorp;

constexpr time_t tmax = std::numeric_limits<time_t>::max ();
// With tmax this forms the greatest time, the value expected for a sum too large to represent.
constexpr long last_ns = 999999999;

void
expect_time (timespec got, time_t s, long ns)
{
  EXPECT_EQ (got.tv_sec, s);
  EXPECT_EQ (got.tv_nsec, ns);
}

TEST (Timespec, AddCarriesNanosecondsAndSaturates)
{
  struct Case
  {
    timespec a, b;
    time_t s;
    long ns;
  };
  // In {tmax - 1, 600000000} + {0, 600000000} the nanoseconds make 1200000000, so one second
  // carries and the sum is tmax with 200000000 left, which still fits. With tmax in place of tmax
  // - 1 the same carry no longer fits, and both fields go to their maximum.
  const Case cases[] = {
    {{0, 0}, {0, 0}, 0, 0},
    {{1, 500000000}, {2, 250000000}, 3, 750000000},
    {{1, 600000000}, {0, 400000000}, 2, 0},
    {{1, last_ns}, {1, last_ns}, 3, 999999998},
    {{tmax - 1, 0}, {1, 0}, tmax, 0},
    {{tmax - 1, 600000000}, {0, 600000000}, tmax, 200000000},
    {{tmax, 0}, {1, 0}, tmax, last_ns},
    {{tmax, 600000000}, {0, 600000000}, tmax, last_ns},
    {{tmax, 0}, {tmax, 0}, tmax, last_ns},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message () << c.a.tv_sec << "." << c.a.tv_nsec
                                        << " + " << c.b.tv_sec << "."
                                        << c.b.tv_nsec);
      expect_time (timespec_add_saturating (c.a, c.b), c.s, c.ns);
      expect_time (timespec_add_saturating (c.b, c.a), c.s, c.ns);
    }
}

TEST (Timespec, EarlierComparesSecondsThenNanoseconds)
{
  struct Case
  {
    timespec a, b;
    bool earlier;
  };
  // {1, 0} has fewer nanoseconds than {0, last_ns} but a later second, so the seconds must decide
  // first. Equal times are not earlier than each other.
  const Case cases[] = {
    {{0, 0}, {0, 0}, false},
    {{0, 0}, {0, 1}, true},
    {{0, 1}, {0, 0}, false},
    {{1, 0}, {0, last_ns}, false},
    {{0, last_ns}, {1, 0}, true},
    {{5, 7}, {5, 7}, false},
    {{tmax - 1, last_ns}, {tmax, 0}, true},
  };
  for (const Case &c : cases)
    {
      // The nanoseconds are printed without leading zeros: 5.7 here means five seconds and seven
      // nanoseconds.
      SCOPED_TRACE (testing::Message () << c.a.tv_sec << "." << c.a.tv_nsec
                                        << " < " << c.b.tv_sec << "."
                                        << c.b.tv_nsec);
      EXPECT_EQ (timespec_earlier (c.a, c.b), c.earlier);
    }
}

TEST (Timespec, TimeLeftBorrowsAndStopsAtZero)
{
  struct Case
  {
    timespec deadline, now;
    time_t s;
    long ns;
  };
  // For {7, 250000000} less {5, 500000000} the nanoseconds come to -250000000; borrowing a second
  // makes them 750000000 and leaves 7 - 5 - 1 = 1 second. A deadline passed by a single nanosecond
  // already gives zero.
  const Case cases[] = {
    {{5, 0}, {5, 0}, 0, 0},
    {{5, 0}, {6, 0}, 0, 0},
    {{5, 0}, {5, 1}, 0, 0},
    {{5, 1}, {5, 0}, 0, 1},
    {{5, 0}, {4, 1}, 0, last_ns},
    {{7, 250000000}, {5, 500000000}, 1, 750000000},
    {{7, 750000000}, {5, 500000000}, 2, 250000000},
    {{tmax, last_ns}, {0, 0}, tmax, last_ns},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message ()
                    << c.deadline.tv_sec << "." << c.deadline.tv_nsec << " - "
                    << c.now.tv_sec << "." << c.now.tv_nsec);
      expect_time (timespec_time_left (c.deadline, c.now), c.s, c.ns);
    }
}

TEST (Timespec, IsZeroOnlyForBothFieldsZero)
{
  EXPECT_TRUE (timespec_is_zero (make_timespec (0, 0)));
  EXPECT_FALSE (timespec_is_zero (make_timespec (0, 1)));
  EXPECT_FALSE (timespec_is_zero (make_timespec (1, 0)));
}

}  // namespace
