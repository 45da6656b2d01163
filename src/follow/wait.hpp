// What the follow loop waits with between rounds: the kernel's watches,
// the watched processes and the pause, each in a module of its own
// (watches.hpp, processes.hpp, pause.hpp); this is the loop's view of
// them.
#pragma once

#include <cstddef>
#include <vector>

#include "src/follow/pause.hpp"
#include "src/follow/processes.hpp"
#include "src/follow/watches.hpp"

namespace lorp {

struct File_spec;
struct Retired_files;

struct Follow_wait
{
  Watches watches;
  Processes processes;
  Pause pause;
};

// Set the watches for the records f[0 .. n_files - 1] before the first
// pass, and a pidfd for each process of --pid, unless the loop reads in
// blocking mode, the interval is 0 or ---disable-inotify was given.  Any
// failure leaves plain sleeping; a process without a pidfd is asked with
// kill.  With --debug, how each record is followed is told here, and again
// by the calls below whenever it changes (follow_method.hpp).
void start_follow_wait (Follow_wait *w, const File_spec *f,
                        std::size_t n_files, double interval, bool blocking);

// Whether the loop is told of changes, rather than sleeping.
[[nodiscard]] bool waiting_for_events (const Follow_wait *w);

// At the start of a pass: forget the reports that it covers, and watch
// again the directories whose names now lead elsewhere.  Whether it
// covers every record; otherwise only *turns, those that the event mode
// has to poll among them (see begin_full_pass in watches.hpp).
[[nodiscard]] bool begin_full_pass (Follow_wait *w, const File_spec *f,
                                    std::vector<Turn> *turns);

// Whether record i is looked at in every pass: always when polling, and in
// the event mode when reports do not cover it (poll_reason says why).
[[nodiscard]] bool record_polled (const Follow_wait *w, std::size_t i);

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
                          Retired_files *retired, std::size_t i,
                          bool full_pass);

// Turns are due at release (zero: none is): the first line that a record
// holds back goes out then, or the names that wait for a descriptor try
// again.  The next pause ends then, with turns.
void hold_lines_until (Follow_wait *w, timespec release);

// The pause (pause.hpp).
[[nodiscard]] Wake pause_until_change (Follow_wait *w, const File_spec *f);

// The records named since the last call, in array order.
void take_turns (Follow_wait *w, std::vector<Turn> *turns);

}  // namespace lorp
