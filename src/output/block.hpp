// Size of every fixed read buffer: the platform's BUFSIZ; and the larger
// block of the follow copy.
#pragma once

#include <cstddef>
#include <cstdio>

namespace lorp {

inline constexpr std::size_t block_size = BUFSIZ;

// What the follow copy of a nonblocking descriptor reads at a time, and
// writes in one write: a busy log gains tens of kilobytes between two
// turns, and every extra block costs a read and a write.
inline constexpr std::size_t follow_block_size = 64 * 1024;

}  // namespace lorp
