// Size of every fixed read buffer: the platform's BUFSIZ.
#pragma once

#include <cstddef>
#include <cstdio>

namespace lorp {

inline constexpr std::size_t block_size = BUFSIZ;

}  // namespace lorp
