// Decimal text of an off_t or intmax_t, built at the end of a caller's buffer.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace lorp {

// A sign, 19 digits and the terminator.
inline constexpr int INT_BUFSIZE_BOUND_OFF_T = 21;

char *offtostr (off_t i, char *buf);
char *imaxtostr (std::intmax_t i, char *buf);

}  // namespace lorp
