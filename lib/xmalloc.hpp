// Allocation that never returns a null pointer for a nonzero request:
// failure or size overflow ends the process through xalloc_die.
#pragma once

#include <cstddef>

namespace lorp {

[[nodiscard]] void *xmalloc (std::size_t n);
[[nodiscard]] char *xcharalloc (std::size_t n);
[[nodiscard]] void *xnmalloc (std::size_t n, std::size_t s);
[[nodiscard]] void *xrealloc (void *p, std::size_t n);
[[nodiscard]] void *xnrealloc (void *p, std::size_t n, std::size_t s);
[[nodiscard]] void *x2nrealloc (void *p, std::size_t *pn, std::size_t s);
[[nodiscard]] void *x2realloc (void *p, std::size_t *pn);
[[nodiscard]] void *xzalloc (std::size_t s);
[[nodiscard]] void *xcalloc (std::size_t n, std::size_t s);
[[nodiscard]] void *xmemdup (const void *p, std::size_t s);
[[nodiscard]] char *xstrdup (const char *string);

}  // namespace lorp
