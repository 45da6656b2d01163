// Helpers for tests that run a program with the fault library preloaded
// (tests/fault/inject.c documents the rules).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace lorp_fault {

using lorp_test::Run_options;

inline std::string
library ()
{
  return LORP_FAULT_LIBRARY;
}

inline std::string
probe ()
{
  return LORP_FAULT_PROBE;
}

// opts with the library preloaded and the rules set; with a log file, every
// intercepted call is recorded there.  The child starts with descriptors
// 0, 1 and 2 only (whatever the test runner leaves open is closed), so that
// the descriptor numbers that rules and messages name are the same in
// every run.
Run_options with_faults (const std::string &rules, Run_options opts = {},
                         const std::string &log = "");

// The diagnostic line lorp writes for message: its name as invoked, ": ",
// the message and a newline.
std::string diag (const std::string &message);
// The system's text for an error number.
std::string sys (int errnum);
// The header line of an operand, after the first one or not.
std::string header (const std::string &name, bool first);

// n lines of width bytes each (newline included), numbered so that no two
// are alike.
std::string numbered_lines (std::size_t n, std::size_t width,
                            const std::string &tag);

// Reference results: the last n lines or bytes, everything from the k-th
// line or byte on (k counting from 1; 0 behaves like 1).
std::string last_lines (const std::string &s, std::size_t n);
std::string last_bytes (const std::string &s, std::size_t n);
std::string from_line (const std::string &s, std::size_t k);
std::string from_byte (const std::string &s, std::size_t k);

// Equality of two outputs, described briefly when they differ (sizes and
// the first difference), since the outputs run to many kilobytes.
::testing::AssertionResult same (const std::string &actual,
                                 const std::string &expected);

// The lines of a fault log that contain every one of the given words.
std::vector<std::string> log_lines (const std::string &log,
                                    const std::vector<std::string> &words);

// Whether the log records an injected failure.
bool fault_fired (const std::string &log);

}  // namespace lorp_fault
