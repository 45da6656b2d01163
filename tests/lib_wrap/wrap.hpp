// Scripted stand-ins for the C library calls of the support library.  They
// act only while armed, and pass every call through otherwise, so that the
// test framework itself is not disturbed.
#pragma once

#include <cstddef>

namespace lorp_wrap {

struct Alloc_script
{
  bool armed = false;
  // Fail (return null without allocating) requests of nonzero / zero size.
  bool fail_nonzero = false;
  bool fail_zero = false;
  // Each call while armed is written here as one line ("malloc(16)",
  // "realloc(block,0)", "free(null)" ...); -1 for none.
  int log_fd = -1;
  int calls = 0;
};
extern Alloc_script alloc;

inline constexpr int max_read_calls = 16;

struct Read_script
{
  bool armed = false;
  // Errors for the first calls, in order; 0 lets that call through.
  int errors[8] = {};
  int n_errors = 0;
  // After those, a call asking for more than this fails with EINVAL
  // (0: no such rule), and every other one fails with always_errno (0: let
  // it through).
  std::size_t einval_above = 0;
  int always_errno = 0;
  // The count of every call while armed.
  std::size_t counts[max_read_calls] = {};
  int calls = 0;
};
extern Read_script read_script;

// While armed, strerror gives a null pointer.
extern bool strerror_gives_null;

}  // namespace lorp_wrap
