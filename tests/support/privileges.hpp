// Running the program under test as an unprivileged user (tests run as root).
#pragma once

#include <string>
#include <sys/types.h>

namespace lorp_test {

inline constexpr uid_t nobody_uid = 65534;
inline constexpr gid_t nobody_gid = 65534;

// Drop to nobody; for Run_options::in_child.  Exits 126 on failure.
void become_nobody ();

// Empty when nobody can run the binary under test; otherwise the reason
// why not (a private directory on its path, for example), for GTEST_SKIP.
std::string why_nobody_cannot_run_lorp ();

}  // namespace lorp_test
