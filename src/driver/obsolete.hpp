// The obsolete first-argument syntax: +5, -20c, -3b, -10f, +5lf.
#pragma once

#include <cstdint>

namespace lorp {

// True when argv[1] was recognised and consumed.
[[nodiscard]] bool parse_obsolete_option (int argc, char *const *argv,
                                          std::uintmax_t *n_units);

}  // namespace lorp
