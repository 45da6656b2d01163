// Arithmetic on timespec values.
#include "lib/timespec.hpp"

#include <limits>

#include "lib/dtotimespec.hpp"

namespace lorp {

namespace {

constexpr long billion = 1000000000;

}  // namespace

timespec
timespec_add_saturating (timespec a, timespec b)
{
  constexpr time_t tmax = std::numeric_limits<time_t>::max ();
  timespec r;
  // Two normalized parts add up to less than 2e9, so a single carry is enough: 700000000 +
  // 600000000 gives carry 1 and 300000000.
  r.tv_nsec = a.tv_nsec + b.tv_nsec;
  const time_t carry = r.tv_nsec >= billion;
  r.tv_nsec -= carry * billion;
  // Compared by subtraction because the sum itself could overflow a signed time_t, which is
  // undefined.
  if (a.tv_sec > tmax - b.tv_sec - carry)
    return make_timespec (tmax, billion - 1);
  r.tv_sec = a.tv_sec + b.tv_sec + carry;
  return r;
}

bool
timespec_earlier (timespec a, timespec b)
{
  return a.tv_sec < b.tv_sec
         || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec
timespec_time_left (timespec deadline, timespec now)
{
  // Equal times also end here, so below this point the difference is positive and the borrow
  // cannot make the seconds negative.
  if (!timespec_earlier (now, deadline))
    return make_timespec (0, 0);
  timespec r = make_timespec (deadline.tv_sec - now.tv_sec,
                              deadline.tv_nsec - now.tv_nsec);
  // Borrow one second: 5.2 s - 3.9 s starts as 2 s and -700000000 ns and becomes 1 s and 300000000
  // ns.
  if (r.tv_nsec < 0)
    {
      r.tv_sec--;
      r.tv_nsec += billion;
    }
  return r;
}

bool
timespec_is_zero (timespec t)
{
  return t.tv_sec == 0 && t.tv_nsec == 0;
}

}  // namespace lorp
