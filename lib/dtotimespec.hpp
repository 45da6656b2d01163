// Seconds as a double to a timespec, clamped to what time_t can hold.
#pragma once

#include <ctime>

namespace lorp {

timespec make_timespec (time_t s, long ns);
timespec dtotimespec (double sec);

}  // namespace lorp
