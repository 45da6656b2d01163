// Decimal text of an off_t or intmax_t, built at the end of a caller's buffer.
#pragma once

#include <cstdint>
#include <limits>
#include <sys/types.h>

namespace lorp {

// Room for a sign, every digit of the type and the terminator.
template <typename T>
inline constexpr int int_bufsize_bound
    = std::numeric_limits<T>::digits10 + 1 + 1 + 1;

inline constexpr int INT_BUFSIZE_BOUND_OFF_T = int_bufsize_bound<off_t>;
inline constexpr int INT_BUFSIZE_BOUND_INTMAX = int_bufsize_bound<intmax_t>;

// The text ends at buf[INT_BUFSIZE_BOUND_OFF_T - 1], where the terminator
// goes; the result points to its first character.
char *offtostr (off_t i, char *buf);
// The same with INT_BUFSIZE_BOUND_INTMAX.
char *imaxtostr (std::intmax_t i, char *buf);

}  // namespace lorp
