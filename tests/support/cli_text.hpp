// Texts that tests expect from the program: its diagnostics, the system's
// error texts, headers, the --help hint, and numbered lines to feed it.
#pragma once

#include <cstddef>
#include <string>

namespace lorp_test {

// A diagnostic as lorp writes it: the program name as invoked (by default
// the binary under test), ": ", the message and a newline.
std::string lorp_diag (const std::string &message);
std::string lorp_diag (const std::string &program, const std::string &message);
// The same as lorp_diag (message), under the name the follow and fault
// tests use.
std::string diag (const std::string &message);

// The system's text for an error number (sys_text: the same).
std::string sys (int errnum);
std::string sys_text (int errnum);

// A name as quote () shows it in the C locale.
std::string q (const std::string &name);

// The notices of following by name: another file has taken the name, a
// file has come under a name that had none, the name leads nowhere
// (errnum says why).
std::string replaced (const std::string &name);
std::string appeared (const std::string &name);
std::string inaccessible (const std::string &name, int errnum);

// The header line of an operand, after the first one or not.
std::string header (const std::string &name, bool first);

// "Try 'PROGRAM --help' for more information.\n"
std::string lorp_hint ();
std::string lorp_hint (const std::string &program);

// The lines "FROM\n" to "TO\n".
std::string numbered_lines (int from, int to);
// n lines of width bytes each (newline included), numbered so that no two
// are alike.
std::string numbered_lines (std::size_t n, std::size_t width,
                            const std::string &tag);

} // namespace lorp_test
