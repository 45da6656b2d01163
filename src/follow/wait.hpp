// The pause of the follow loop, and what ends it.  Where the kernel tells
// of changes (inotify) and of the end of a process (pidfd), the loop waits
// for them and learns which records they concern; otherwise, or when the
// watches cannot be kept, the pause is the plain sleep of the interval.
// Either way a standard output whose reader has gone ends the run.
#pragma once

#include <cstddef>
#include <ctime>
#include <poll.h>
#include <sys/types.h>
#include <vector>

#include "src/follow/watch_table.hpp"

namespace lorp {

struct File_spec;
struct Retired_file;

// A process given with --pid that has not been found dead.  Its pidfd
// reports its end; kill (pid, 0) still finds it until its parent reaps it,
// and only then is it dead for the loop.
struct Watched_process
{
  pid_t pid = 0;
  // Until the pidfd reports; -1 where none could be had, or the event mode
  // was given up: the loop then asks kill after every round without data.
  int fd = -1;
  // The pidfd has reported: the loop asks kill, soon and then less often.
  bool ended = false;
};

struct Follow_wait
{
  // -1: every pause is the plain sleep, and the table is empty.
  int inotify_fd = -1;
  // Seconds between full passes (the sleep of the polling mode).
  double interval = 0;
  // Standard output is a pipe or socket, whose reader may leave.
  bool watch_stdout = false;
  // The processes of --pid not yet found dead; one found dead leaves for
  // good, even when its number is given to another process later.
  std::vector<Watched_process> processes;
  // While an ended process is still found alive: the next pause before it
  // is looked at, doubling from a millisecond on.
  double ended_pause = 0;
  // The pause's descriptors, kept to spare an allocation per pause.
  std::vector<pollfd> poll_fds;
  // When the last full pass ended (monotonic clock).
  timespec last_full_pass = {0, 0};
  // When the first line that a record holds back is due to go out, or
  // zero: the loop sets it before each pause, which ends then with turns.
  timespec release_at = {0, 0};
  // When the kernel's reports last ended a wait, and whether the reports
  // come so fast that each pause first lets more of them gather; how long
  // it holds off, and how many more times before a short wait looks
  // whether they still come so fast.
  timespec last_wake = {0, 0};
  bool holding_off = false;
  double hold_off_pause = 0;
  int hold_offs_left = 0;
  // While directories to be watched again are missing: when to try next,
  // and the pause after that try.
  timespec rewatch_at = {0, 0};
  double rewatch_pause = 0;
  Watch_table table;

  Follow_wait () = default;
  ~Follow_wait ();
  Follow_wait (const Follow_wait &) = delete;
  Follow_wait &operator= (const Follow_wait &) = delete;
};

// Set the watches for the records f[0 .. n_files - 1] before the first
// pass, and a pidfd for each process of --pid, unless the loop reads in
// blocking mode, the interval is 0 or ---disable-inotify was given.  Any
// failure leaves plain sleeping; a process without a pidfd is asked with
// kill.
void start_follow_wait (Follow_wait *w, const File_spec *f,
                        std::size_t n_files, double interval, bool blocking);

// Process k, which the loop has found dead with kill: it is looked at no
// more.
void process_died (Follow_wait *w, std::size_t k);

// Whether the loop is told of changes, rather than sleeping.
[[nodiscard]] bool waiting_for_events (const Follow_wait *w);

// At the start of a full pass: forget the reports that it covers, and
// watch again the directories whose names now lead elsewhere.
void begin_full_pass (Follow_wait *w, const File_spec *f);

// At the end of a full pass: the interval to the next one starts now, as
// the polling loop's sleep starts after its pass, so that following many
// quiet files costs no more passes than polling them.
void end_full_pass (Follow_wait *w);

// After record i's turn: renew its watches if it now has another
// descriptor or file, or none; a record that took a new file gets another
// turn, since what it gained before its watch was set goes unreported.  In
// a full pass, a file watch that was refused is tried again.  The files it
// still drains (retired) are watched while it holds them.
void update_record_watch (Follow_wait *w, const File_spec *f,
                          const std::vector<Retired_file> &retired,
                          std::size_t i, bool full_pass);

// Record i's file, open by name, has lost its last link: its name is
// looked up again when a grace is over (a turn that says grace_over),
// unless it took another file meanwhile.  Directory reports that its name
// was removed or moved away begin the same grace.
void name_left (Follow_wait *w, std::size_t i);
// Whether record i's name is in its grace: what the name leads to is not
// looked at until it ends.
[[nodiscard]] bool in_grace (const Follow_wait *w, std::size_t i);

// Whether reports were lost since the last call, so that every name has to
// be looked up.
[[nodiscard]] bool take_look_up_due (Follow_wait *w);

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

// The pause: with events, until an event names a record, the next full
// pass is due, or a watched process has to be looked at; without them
// (or once they fail and are given up), the plain sleep of the interval,
// after which a full pass is due.  While reports come close together, the
// pause first holds off for a millisecond, so that one round takes what a
// burst of writes brought.
[[nodiscard]] Wake pause_until_change (Follow_wait *w, const File_spec *f);

// The records named since the last call, in array order.
void take_turns (Follow_wait *w, std::vector<Turn> *turns);

}  // namespace lorp
