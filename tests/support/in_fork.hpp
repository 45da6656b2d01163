// Running a piece of test code in a forked child of the test process, with
// its standard output and error captured: for code that exits, aborts, or
// changes descriptors 0 to 2.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

#include "tests/support/process.hpp"

namespace lorp_test {

struct Fork_options
{
  // Descriptor 1 of the child: captured (the default), closed, or a copy of
  // this descriptor of the parent (a pipe, /dev/full ...).
  bool close_stdout = false;
  int stdout_fd = -1;
  // Descriptor 2 of the child: captured, or a copy of this descriptor.
  int stderr_fd = -1;
  // Descriptors 1 and 2 share one capture (and one file offset), so that
  // the order of data and diagnostics shows; the text is in out.
  bool merge_stderr = false;
  // Called in the parent with the child's pid while the child runs.
  std::function<void (pid_t)> while_running;
  // The child is killed when it runs longer.
  std::chrono::milliseconds timeout{std::chrono::seconds (30)};
};

// What a forked body gave: the result type of a run of a program.
using Fork_result = Result;

// In the child, a copy of the capture of standard output that stays open
// however body rearranges descriptors 0 to 2: what body writes here with
// child_report comes back in out, after or among its standard output.
inline constexpr int child_report_fd = 100;
void child_report (const std::string &text);

// Whether descriptor fd is open.
bool fd_is_open (int fd);

// Run body in a child.  When body returns, the child ends with _exit (0)
// after flushing stdout and stderr, without running exit handlers; code
// that needs them calls exit itself.  A failed EXPECT or ASSERT inside body
// never reaches the test: body reports through its output or exit status.
Fork_result in_fork (const std::function<void ()> &body,
                     const Fork_options &opts = {});

}  // namespace lorp_test
