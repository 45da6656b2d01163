#include "lib/dtotimespec.hpp"

#include <limits>

namespace lorp {

timespec
make_timespec (time_t s, long ns)
{
  timespec r;
  r.tv_sec = s;
  r.tv_nsec = ns;
  return r;
}

timespec
dtotimespec (double sec)
{
  constexpr long billion = 1000000000;
  constexpr time_t tmin = std::numeric_limits<time_t>::min ();
  constexpr time_t tmax = std::numeric_limits<time_t>::max ();
  const double min_representable = static_cast<double> (tmin);
  const double max_representable
    = ((static_cast<double> (tmax) * billion + (billion - 1)) / billion);

  // The negated comparison sends a NaN to the minimum too.
  if (!(min_representable < sec))
    return make_timespec (tmin, 0);
  if (!(sec < max_representable))
    return make_timespec (tmax, billion - 1);

  time_t s = static_cast<time_t> (sec);
  // Through memory, so that an x87 unit's extended precision is rounded
  // off: 0.05 seconds is 50000000 ns there too, not 50000001 after the
  // round-up below.
  volatile double product = billion * (sec - s);
  const double frac = product;
  long ns = static_cast<long> (frac);
  // Round up: a positive sliver of a nanosecond must not become no sleep.
  ns += ns < frac;
  s += ns / billion;
  ns %= billion;
  if (ns < 0)
    {
      s--;
      ns += billion;
    }
  return make_timespec (s, ns);
}

}  // namespace lorp
