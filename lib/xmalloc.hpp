// Allocation that never returns a null pointer for a nonzero request:
// failure or size overflow ends the process through xalloc_die.
#pragma once

#include <cstddef>

namespace lorp {

// For a zero size these hand back whatever the C library gives, maybe null.
[[nodiscard]] void *xmalloc (std::size_t n);
[[nodiscard]] char *xcharalloc (std::size_t n);
// Element sizes s are nonzero; a count whose n * s would exceed SIZE_MAX
// ends the process before anything is allocated.
[[nodiscard]] void *xnmalloc (std::size_t n, std::size_t s);
// n = 0 with a non-null p frees p and returns null.
[[nodiscard]] void *xrealloc (void *p, std::size_t n);
[[nodiscard]] void *xnrealloc (void *p, std::size_t n, std::size_t s);
// Grow the array p of *pn elements of size s by about half (or give a new
// one a small start size) and store the new count in *pn.
[[nodiscard]] void *x2nrealloc (void *p, std::size_t *pn, std::size_t s);
[[nodiscard]] void *x2realloc (void *p, std::size_t *pn);
[[nodiscard]] void *xzalloc (std::size_t s);
// Unlike the others, fails even for zero sizes when calloc gives null.
[[nodiscard]] void *xcalloc (std::size_t n, std::size_t s);
[[nodiscard]] void *xmemdup (const void *p, std::size_t s);
[[nodiscard]] char *xstrdup (const char *string);

}  // namespace lorp
