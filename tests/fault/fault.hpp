// Helpers for tests that run a program with the fault library preloaded
// (tests/fault/inject.c documents the rules).
#pragma once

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
// intercepted call is recorded there.
inline Run_options
with_faults (const std::string &rules, Run_options opts = {},
             const std::string &log = "")
{
  opts.env["LD_PRELOAD"] = library ();
  opts.env["LORP_FAULT"] = rules;
  if (!log.empty ())
    opts.env["LORP_FAULT_LOG"] = log;
  return opts;
}

// The lines of a fault log that contain every one of the given words.
std::vector<std::string> log_lines (const std::string &log,
                                    const std::vector<std::string> &words);

// Whether the log records an injected failure.
bool fault_fired (const std::string &log);

}  // namespace lorp_fault
