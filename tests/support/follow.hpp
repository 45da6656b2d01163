// Helpers for tests that follow files: expected diagnostics, waiting for the
// output of a background lorp to become exactly something, changing files
// so that the follower sees one consistent state.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace lorp_test {

// One diagnostic line as lorp prints it: its name as invoked, ": ", text.
inline std::string
diag (const std::string &text)
{
  return lorp_binary () + ": " + text + "\n";
}

// A name as quote() shows it in the C locale.
inline std::string
q (const std::string &name)
{
  return "'" + name + "'";
}

inline std::string
sys_text (int errnum)
{
  return strerror (errnum);
}

// Wait until the child's standard output is exactly want.
inline ::testing::AssertionResult
out_becomes (Child &c, const std::string &want,
             std::chrono::milliseconds deadline = std::chrono::seconds (10))
{
  if (c.wait_for ([&] (const std::string &o, const std::string &) {
        return o == want;
      }, deadline))
    return ::testing::AssertionSuccess ();
  return ::testing::AssertionFailure ()
         << "stdout is [" << c.out () << "]\nwanted    [" << want
         << "]\nstderr is [" << c.err () << "]";
}

// Wait until the child's standard error is exactly want.
inline ::testing::AssertionResult
err_becomes (Child &c, const std::string &want,
             std::chrono::milliseconds deadline = std::chrono::seconds (10))
{
  if (c.wait_for ([&] (const std::string &, const std::string &e) {
        return e == want;
      }, deadline))
    return ::testing::AssertionSuccess ();
  return ::testing::AssertionFailure ()
         << "stderr is [" << c.err () << "]\nwanted    [" << want
         << "]\nstdout is [" << c.out () << "]";
}

// Put content under path in one rename, so that the name is never missing
// and the new file has an identity of its own while the old one is alive.
inline void
replace_file (const std::string &path, const std::string &content)
{
  const std::string tmp = path + ".new";
  write_file (tmp, content);
  if (rename (tmp.c_str (), path.c_str ()) != 0)
    ADD_FAILURE () << "rename: " << strerror (errno);
}

// Keep the inode behind path alive under a second name, so that a file
// created later under path cannot get the same inode number back.
inline void
keep_inode (const std::string &path)
{
  const std::string keep = path + ".keep";
  if (link (path.c_str (), keep.c_str ()) != 0)
    ADD_FAILURE () << "link: " << strerror (errno);
}

// Stops a child for the lifetime of the object: changes made meanwhile are
// seen by it as one step, whatever point of a pass it had reached.
class Stopped
{
public:
  explicit Stopped (Child &c) : pid_ (c.pid ())
  {
    kill (pid_, SIGSTOP);
    // Wait until it has stopped (or died), leaving the Child to reap it.
    siginfo_t info;
    while (waitid (P_PID, pid_, &info, WSTOPPED | WEXITED | WNOWAIT) < 0
           && errno == EINTR)
      ;
  }
  ~Stopped () { kill (pid_, SIGCONT); }
  Stopped (const Stopped &) = delete;
  Stopped &operator= (const Stopped &) = delete;

private:
  pid_t pid_;
};

}  // namespace lorp_test
