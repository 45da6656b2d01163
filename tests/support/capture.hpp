// In-process capture of standard output and standard error, for unit tests
// that call output code directly: descriptors 1 and 2 go to temporary files
// while the body runs, with stdio flushed on both sides.
#pragma once

#include <functional>
#include <string>

namespace lorp_test {

struct Captured
{
  std::string out;
  std::string err;
};

Captured capture_output (const std::function<void ()> &body);

// Run body in a forked child whose descriptors 1 and 2 go to temporary
// files; for code that ends the process.  The child exits with status 0 if
// body returns.
struct Forked
{
  std::string out;
  std::string err;
  // Exit status, or -1 when the child died from a signal.
  int status = -1;
  int signal = 0;
};
Forked run_forked (const std::function<void ()> &body);

// Run body with descriptor 0 replaced by a duplicate of fd, then put the
// original standard input back.
void with_stdin (int fd, const std::function<void ()> &body);

}  // namespace lorp_test
