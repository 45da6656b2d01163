// The pause of the follow loop, and what ends it.  Where the kernel tells
// of changes (inotify) and of the end of a process (pidfd), the pause
// waits for them; otherwise, or when the watches cannot be kept, it is
// the plain sleep of the interval.  Either way a standard output whose
// reader has gone ends the run.
#pragma once

#include <cstddef>
#include <ctime>
#include <poll.h>
#include <vector>

namespace lorp {

struct File_spec;
struct Processes;
struct Watches;

enum class Wake
{
  // Turns for the records that events named (take_turns).
  turns,
  full_pass,
  // A watched process may have ended: look at it (and take the turns
  // that events named meanwhile).
  process_check,
  // The sleep failed; errno is set.
  sleep_failed,
};

// Reports that come close together: the pause first lets more of them
// gather.  When they last ended a wait, whether they come that fast, how
// long a pause holds off, and how many more times before a short wait
// looks whether they still come so fast.
struct Hold_off
{
  timespec last_wake = {0, 0};
  bool on = false;
  double pause = 0;
  int left = 0;
};

struct Pause
{
  // Seconds between full passes (the sleep of the polling mode).
  double interval = 0;
  // Standard output is a pipe or socket, whose reader may leave.
  bool watch_stdout = false;
  // When the last full pass ended (monotonic clock).
  timespec last_full_pass = {0, 0};
  // When the first line that a record holds back is due to go out, or
  // zero: the loop sets it before each pause, which ends then with turns.
  timespec release_at = {0, 0};
  Hold_off hold_off;
  // The pause's descriptors, kept to spare an allocation per pause.
  std::vector<pollfd> poll_fds;
};

// The pause between full passes of interval seconds; standard output is
// watched for the loss of its reader when it is a pipe or socket.
void start_pause (Pause *p, double interval);

// With watches, until a report names a record, a grace or a held line's
// deadline ends, the next full pass is due, or a watched process has to
// be looked at; without them (or once they fail and are given up, with
// the pidfds), the plain sleep of the interval, after which a full pass
// is due.  While reports come close together, the pause first holds off
// for a millisecond, so that one round takes what a burst of writes
// brought.
[[nodiscard]] Wake pause_until_change (Pause *p, Watches *w, Processes *procs,
                                       const File_spec *f);

}  // namespace lorp
