// Last lines of an input; the backward block scan of seekable files.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace lorp {

// Lines end with line_delimiter; n_left as for lorp_bytes.
[[nodiscard]] bool lorp_lines (const char *pretty_filename, int fd,
                               std::uintmax_t n_lines,
                               std::uintmax_t *read_pos,
                               std::uintmax_t *n_left = nullptr);
// Lines end with delimiter.
[[nodiscard]] bool file_lines (const char *pretty_filename, int fd,
                               std::uintmax_t n_lines, char delimiter,
                               off_t start_pos, off_t end_pos,
                               std::uintmax_t *read_pos);

}  // namespace lorp
