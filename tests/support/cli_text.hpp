// Texts that CLI tests expect from the program: its diagnostics, the --help
// hint, and numbered lines to feed it.
#pragma once

#include <string>

namespace lorp_test {

// A diagnostic as lorp writes it: the program name as invoked (by default
// the binary under test), ": ", the message and a newline.
std::string lorp_diag (const std::string &message);
std::string lorp_diag (const std::string &program, const std::string &message);

// "Try 'PROGRAM --help' for more information.\n"
std::string lorp_hint ();
std::string lorp_hint (const std::string &program);

// The lines "FROM\n" to "TO\n".
std::string numbered_lines (int from, int to);

} // namespace lorp_test
