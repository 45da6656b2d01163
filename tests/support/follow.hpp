// Helpers for tests that follow files, beside the expected texts of
// cli_text.hpp: waiting for the output of a background lorp to become
// exactly something, changing files so that the follower sees one
// consistent state.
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

#include "tests/support/cli_text.hpp"
#include "tests/support/emulation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace lorp_test {

// Whether lorp follows a rotated name at once here, and still reads the
// file the name left for a while: through the kernel's reports (intact),
// or polling, by a lookup of the name in the first pass after each pause.
// Otherwise (reports that arrive garbled) the name is looked at again only
// after its file has stayed unchanged for a few passes.
inline bool
rotations_followed_at_once ()
{
  return !built_with_events () || polling_mode ()
         || inotify_events_survive_a_moved_descriptor ();
}

// lorp waits for the kernel's reports, but they reach it garbled (an
// emulator that converts their byte order only on the descriptor it opened
// itself): what a test of the event mode expects to see at once comes only
// with the full passes, if at all.
inline bool
event_mode_with_garbled_reports ()
{
  return built_with_events () && !polling_mode ()
         && !inotify_events_survive_a_moved_descriptor ();
}

#define SKIP_WHERE_REPORTS_ARRIVE_GARBLED()                                   \
  if (event_mode_with_garbled_reports ())                                     \
  GTEST_SKIP () << "inotify events reach lorp garbled here (an emulator "     \
                   "that converts their byte order on the descriptor it "     \
                   "opened only)"

// Wait until one of the child's streams is exactly want.
inline ::testing::AssertionResult
stream_becomes (Child &c, bool err, const std::string &want,
                std::chrono::milliseconds deadline)
{
  if (c.wait_for ([&] (const std::string &o, const std::string &e) {
        return (err ? e : o) == want;
      }, deadline))
    return ::testing::AssertionSuccess ();
  const std::string &mine = err ? c.err () : c.out ();
  const std::string &other = err ? c.out () : c.err ();
  return ::testing::AssertionFailure ()
         << (err ? "stderr" : "stdout") << " is [" << mine
         << "]\nwanted    [" << want << "]\n"
         << (err ? "stdout" : "stderr") << " is [" << other << "]";
}

inline ::testing::AssertionResult
out_becomes (Child &c, const std::string &want,
             std::chrono::milliseconds deadline = std::chrono::seconds (10))
{
  return stream_becomes (c, false, want, deadline);
}

inline ::testing::AssertionResult
err_becomes (Child &c, const std::string &want,
             std::chrono::milliseconds deadline = std::chrono::seconds (10))
{
  return stream_becomes (c, true, want, deadline);
}

// Standard error as it stands once everything written so far is collected:
// a notice that precedes data on standard output is in by the time that
// data has been seen.
inline std::string
err_now (Child &c)
{
  c.poll ();
  return c.err ();
}

// Append a line to a file that lorp also follows and wait until it is shown;
// two such rounds prove that a whole pass ran after the first one began.
inline void
marker (Child &c, const std::string &path, std::string &expected_out,
        const std::string &line)
{
  append_file (path, line);
  expected_out += line;
  ASSERT_TRUE (out_becomes (c, expected_out));
}

// n lines or n bytes of filler: a file that a start offset +(n + 1) skips
// whole, so that markers appended to it are shown whole.
inline std::string
skipped_units (bool lines, std::size_t n)
{
  if (!lines)
    return std::string (n, 'm');
  std::string s;
  for (std::size_t i = 0; i < n; i++)
    s += "m\n";
  return s;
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

// The name of a rotated file moves on; an empty file takes it (logrotate's
// "create").
inline void
rotate (const std::string &name, const std::string &to)
{
  ASSERT_EQ (rename (name.c_str (), to.c_str ()), 0) << strerror (errno);
  write_file (name, "");
}

// Four rotations of log, apart (0.7 s unless said) from each other, a
// line written before and after each, for a lorp that follows name (log,
// or a link to it): what it must show is added to out, its notices to err.
inline void
rotate_in_quick_succession (
    const std::string &log, const std::string &name, std::string &out,
    std::string &err,
    std::chrono::milliseconds apart = std::chrono::milliseconds (700))
{
  for (int r = 1; r <= 4; r++)
    {
      const std::string n = std::to_string (r);
      append_file (log, "x" + n + "-before\n");
      ASSERT_NO_FATAL_FAILURE (rotate (log, log + "." + n));
      append_file (log, "x" + n + "-after\n");
      out += "x" + n + "-before\nx" + n + "-after\n";
      err += replaced (name);
      usleep (static_cast<useconds_t> (apart.count () * 1000));
    }
}

// What the tests of a fixture need of the kernel's reports on files: any
// (each test that needs them intact says so with
// SKIP_WHERE_REPORTS_ARRIVE_GARBLED), or intact, for all of them.
enum class Reports
{
  any,
  intact
};

// The fixture of tests of what only the kernel's change reports give:
// skipped in a build without them, in the polling mode unless they hold
// there too, and where the reports arrive garbled if they need them
// intact.
class Event_test : public ::testing::Test
{
protected:
  // why_not_polling: why the tests mean nothing in the polling mode; null
  // for tests that run there too.
  explicit Event_test (const char *why_not_polling = nullptr,
                       Reports reports = Reports::any)
      : why_not_polling_ (why_not_polling), reports_ (reports)
  {
  }

  void
  SetUp () override
  {
    if (!built_with_events ())
      GTEST_SKIP () << "built without inotify";
    if (why_not_polling_ && polling_mode ())
      GTEST_SKIP () << why_not_polling_;
    if (reports_ == Reports::intact)
      SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  }

private:
  const char *why_not_polling_;
  Reports reports_;
};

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
