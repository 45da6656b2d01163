// Arithmetic on timespec values: deadlines, the time left to them, sums
// that stop at the largest time instead of wrapping.
#pragma once

#include <ctime>

namespace lorp {

// a + b, or the largest representable time when the sum would not fit.
// Both are normalized (0 <= tv_nsec < 1e9) and not negative.
[[nodiscard]] timespec timespec_add_saturating (timespec a, timespec b);

// a comes before b.
[[nodiscard]] bool timespec_earlier (timespec a, timespec b);

// deadline - now, or zero when the deadline has passed.
[[nodiscard]] timespec timespec_time_left (timespec deadline, timespec now);

[[nodiscard]] bool timespec_is_zero (timespec t);

}  // namespace lorp
