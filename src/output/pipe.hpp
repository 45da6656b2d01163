// Last lines or bytes of a stream, kept in a bounded list of buffers.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "src/output/primitives.hpp"

namespace lorp {

// Lines end with delimiter.
[[nodiscard]] bool pipe_lines (const char *pretty_filename, int fd,
                               std::uintmax_t n_lines, char delimiter,
                               std::uintmax_t *read_pos);
[[nodiscard]] bool pipe_bytes (const char *pretty_filename, int fd,
                               std::uintmax_t n_bytes,
                               std::uintmax_t *read_pos);

// For a regular file that does not hold what its size says (a pseudo-file
// of /proc reports 0 bytes and /sys a page, and any file may shrink while
// it is read): pipe_lines or pipe_bytes, as unit says, from start_pos.
// The size it reported (reported_end, negative when unknown) counts as
// dealt with, so that following finds the file unchanged until it really
// changes.
[[nodiscard]] bool pipe_from_offset (const char *pretty_filename, int fd,
                                     std::uintmax_t n_units, Unit unit,
                                     off_t start_pos, off_t reported_end,
                                     std::uintmax_t *read_pos);

}  // namespace lorp
