// Unsigned numbers with multiplier suffixes (k, M, KiB, MB, ...), overflow and
// bad suffixes reported as distinct, combinable codes.
#pragma once

#include <cstdint>

namespace lorp {

enum strtol_error
{
  LONGINT_OK = 0,
  LONGINT_OVERFLOW = 1,
  LONGINT_INVALID_SUFFIX_CHAR = 2,
  LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW
    = (LONGINT_INVALID_SUFFIX_CHAR | LONGINT_OVERFLOW),
  LONGINT_INVALID = 4
};

[[nodiscard]] strtol_error xstrtoumax (const char *s, char **ptr,
                                       int strtol_base, std::uintmax_t *val,
                                       const char *valid_suffixes);
[[nodiscard]] strtol_error xstrtoul (const char *s, char **ptr,
                                     int strtol_base, unsigned long *val,
                                     const char *valid_suffixes);

}  // namespace lorp
