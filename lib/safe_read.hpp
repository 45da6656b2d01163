// read() that is repeated after an interruption by a signal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorp {

inline constexpr std::size_t SAFE_READ_FAILED = SIZE_MAX;
inline constexpr std::size_t BUGGY_READ_MAXIMUM = 2147475456;

// Bytes read, 0 at end of file, SAFE_READ_FAILED with errno set.
[[nodiscard]] std::size_t safe_read (int fd, void *buf, std::size_t count);

}  // namespace lorp
