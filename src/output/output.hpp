// The per-operand driver: open an operand, print its header and its initial
// output, and hand it to the follow engine when following.
#pragma once

#include <cstdint>

namespace lorp {

struct File_spec;

// Open the operand, print its header and its initial output; when following,
// leave the descriptor recorded in f.
[[nodiscard]] bool lorp_file (File_spec *f, std::uintmax_t n_units);

// Dispatch to the line or byte algorithms; read_pos gets the position
// reached, n_left what a start offset still had to skip when the input
// ended before it.
[[nodiscard]] bool lorp (const char *pretty_filename, int fd,
                         std::uintmax_t n_units, std::uintmax_t *read_pos,
                         std::uintmax_t *n_left);

}  // namespace lorp
