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

// The two unlinked temporary files a capture writes to (in this process or
// in a child, see in_fork.hpp), opened after stdio is flushed so that
// nothing buffered earlier lands in them.
struct Capture_files
{
  int out = -1;
  int err = -1;
};
Capture_files open_capture_files ();
// What the files hold; both are closed.
Captured read_capture_files (Capture_files files);

// Run body with descriptor 0 replaced by a duplicate of fd, then put the
// original standard input back.
void with_stdin (int fd, const std::function<void ()> &body);

}  // namespace lorp_test
