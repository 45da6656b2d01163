// Byte counts, and the start functions that skip to the K-th byte or line.
#pragma once

#include <cstdint>

namespace lorp {

// n_left, when given, gets what a start offset still had to skip when the
// input ended before it (0 otherwise).
[[nodiscard]] bool lorp_bytes (const char *pretty_filename, int fd,
                               std::uintmax_t n_bytes,
                               std::uintmax_t *read_pos,
                               std::uintmax_t *n_left = nullptr);

// 0: start point reached (rest of its block written); -1: end of input
// first, with the units still to skip in *n_left when given; 1: read error
// (reported).
[[nodiscard]] int start_bytes (const char *pretty_filename, int fd,
                               std::uintmax_t n_bytes,
                               std::uintmax_t *read_pos,
                               std::uintmax_t *n_left = nullptr);
// Lines end with delimiter.
[[nodiscard]] int start_lines (const char *pretty_filename, int fd,
                               std::uintmax_t n_lines, char delimiter,
                               std::uintmax_t *read_pos,
                               std::uintmax_t *n_left = nullptr);

// The same codes for a copy from the start with nothing to skip: the first
// block is read and written here, so that an input that cannot be read at
// all (a directory) is reported like any other failing operand instead of
// ending the run in the copy that follows.
[[nodiscard]] int start_copy (const char *pretty_filename, int fd,
                              std::uintmax_t *read_pos);

}  // namespace lorp
