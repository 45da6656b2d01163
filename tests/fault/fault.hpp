// Helpers for tests that run a program with the fault library preloaded
// (tests/fault/inject.c documents the rules).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_text.hpp"
#include "tests/support/model.hpp"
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

// The expected texts and reference results that all tests share.
using lorp_test::diag;
using lorp_test::from_byte;
using lorp_test::from_line;
using lorp_test::header;
using lorp_test::last_bytes;
using lorp_test::last_lines;
using lorp_test::numbered_lines;
using lorp_test::sys;

// Equality of two outputs, described briefly when they differ (sizes and
// the first difference), since the outputs run to many kilobytes.
::testing::AssertionResult same (const std::string &actual,
                                 const std::string &expected);

// The lines of a fault log that contain every one of the given words.
std::vector<std::string> log_lines (const std::string &log,
                                    const std::vector<std::string> &words);

// Whether the log records an injected failure.
bool fault_fired (const std::string &log);

// The sleeps of the log, in order: "ppoll" for a pause that waits for
// events, "sleep" for a plain sleep, with "!" after one that was failed.
// Each ends a round of the follow loop that copied nothing, so tests that
// need lorp to have made some rounds count these instead of sleeping.
std::vector<std::string> sleeps (const std::string &log);

// Wait (with c's deadline) until the log shows at least n sleeps.
bool wait_for_sleeps (lorp_test::Child &c, const std::string &log,
                      std::size_t n);

// Wait until the log shows that at least n pauses have begun: a follow
// loop with nothing to poll may then wait for good.
bool wait_for_pauses_begun (lorp_test::Child &c, const std::string &log,
                            std::size_t n);

// One round of the follow loop that copies nothing: file's time is moved
// on (which the event mode is told of, and which no pass takes for
// growth), then the next pause is waited for.  Rounds for a test that
// needs some where the event mode, at rest, would make none.
bool quiet_round (lorp_test::Child &c, const std::string &log,
                  const std::string &file);

}  // namespace lorp_fault
