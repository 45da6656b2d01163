// A stand-in for the kernel seam (src/follow/events.hpp), linked into a
// second core library for the unit tests of the pause: reports are handed
// out in the order the test queues them, the clock is the test's, and a
// wait that nothing ends moves the clock to its end at once, so that no
// test sleeps.  Watches are set on real paths (their identity taken with
// stat, so that one directory has one watch number, as with the kernel),
// and a process's end is whatever the test says.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>

#include "src/follow/events.hpp"

namespace lorp_test {

// Every watch, report and process forgotten, the clock at 1000 s, and
// every watch allowed.
void reset_scripted_events ();

void set_clock (timespec now);
[[nodiscard]] timespec clock_now ();
// How many waits ran until their end with nothing to report.
[[nodiscard]] std::size_t quiet_waits ();
// How many waits were blocking reads of the reports, and whether the
// reports' descriptor was made blocking.  A blocking read that nothing
// ends would wait for ever: it moves the clock to the end of time and
// reads nothing (EAGAIN).  A read that is not such a wait, on a blocking
// descriptor with nothing queued, would hang the program: it aborts.
[[nodiscard]] std::size_t waits_in_read ();
[[nodiscard]] bool reports_block ();
// How many reads of the reports were made that were not such waits.
[[nodiscard]] std::size_t report_reads ();

// A report for the next read: of watch wd on its own file or directory
// (name empty), or on name in the directory that wd watches.
void queue_report (const lorp::Change_report &report,
                   const std::string &name = std::string ());
// The number of the watch set on what path leads to now, or -1.
[[nodiscard]] int watch_of (const std::string &path);
// How many watches are set.
[[nodiscard]] std::size_t n_watches ();

// Files and directories under dir (and dir itself) are on a file system
// whose changes go unreported, named NFS.
void make_remote (const std::string &dir);

// The pidfd of process p reports its end.
void end_process (pid_t p);

}  // namespace lorp_test
