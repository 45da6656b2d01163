// Last lines or bytes of a stream, kept in a bounded list of buffers.
#pragma once

#include <cstdint>

namespace lorp {

[[nodiscard]] bool pipe_lines (const char *pretty_filename, int fd,
                               std::uintmax_t n_lines,
                               std::uintmax_t *read_pos);
[[nodiscard]] bool pipe_bytes (const char *pretty_filename, int fd,
                               std::uintmax_t n_bytes,
                               std::uintmax_t *read_pos);

}  // namespace lorp
