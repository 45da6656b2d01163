// Counting line ends in a block: the one loop the forward line algorithms
// spend their time in.
#pragma once

#include <cstddef>

namespace lorp {

// The number of line ends (delimiter bytes: a newline, or NUL with -z) in
// the n bytes at p.
std::size_t count_newlines (const char *p, std::size_t n, char delimiter);

}  // namespace lorp
