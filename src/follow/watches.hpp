// The kernel's watches of the follow loop: the descriptor that reports
// come from, the table that says which records a report concerns, and when
// a directory that went is tried again.  Every watch change goes through
// here, so that the kernel's watches and the table stay in step.
#pragma once

#include <cstddef>
#include <ctime>
#include <vector>

#include "src/follow/watch_table.hpp"

namespace lorp {

struct File_spec;
struct Retired_files;

struct Watches
{
  // The reports' descriptor; -1: no watches, and the table is empty.
  int fd = -1;
  // Seconds between full passes: the longest pause before a missing
  // directory is tried again, and the grace of a name left.
  double interval = 0;
  // While directories to be watched again are missing: when to try next,
  // and the pause after that try.
  timespec rewatch_at = {0, 0};
  double rewatch_pause = 0;
  Watch_table table;

  Watches () = default;
  ~Watches ();
  Watches (const Watches &) = delete;
  Watches &operator= (const Watches &) = delete;
};

// Move a descriptor of our own to the top of the usual range, so that the
// descriptors of followed files, which "closing %s (fd=%d)" shows, get the
// same numbers as when plain sleeping; at least off 0, 1 and 2, which
// stand for the standard streams.  -1 when even that fails.
[[nodiscard]] int move_out_of_the_way (int fd);

// Open the reports' descriptor and watch the records f[0 .. n_files - 1];
// the first pass is then a full one.  false, with nothing watched, when
// the event mode cannot be had.
[[nodiscard]] bool start_watches (Watches *w, const File_spec *f,
                                  std::size_t n_files, double interval);
// Give every watch up for good: the loop polls from now on.
void stop_watches (Watches *w);
// Whether the kernel reports changes (no failure has given the watches
// up).
[[nodiscard]] bool watching (const Watches *w);

// Read what the kernel has reported so far into the table; whether there
// was anything.  A descriptor that fails gives the watches up.
bool read_reports (Watches *w);

// At the start of a full pass: take the reports that it covers, watch
// again the directories whose names now lead elsewhere, and forget what
// was named.
void begin_full_pass (Watches *w, const File_spec *f);

// After a wait that ended at now (reported: with reports): the
// directories that went are watched again at once, those still missing
// once their pause is over.
void renew_after_wait (Watches *w, const File_spec *f, timespec now,
                       bool reported);
// A wait that would end at end ends earlier to try a missing directory
// again, or when a grace ends.
[[nodiscard]] timespec watch_wait_end (const Watches *w, timespec end);
// Whether records are named for turns, those whose graces ended by now
// among them.
[[nodiscard]] bool records_named (Watches *w, timespec now);

// After record i's turn (see wait.hpp, which gives the loop this call).
void update_record_watch (Watches *w, const File_spec *f,
                          Retired_files *retired, std::size_t i,
                          bool full_pass);
// Record i's file, open by name, has lost its last link: its name is
// looked up again when a grace is over (a turn that says grace_over),
// unless it took another file meanwhile.  Directory reports that its name
// was removed or moved away begin the same grace.
void name_left (Watches *w, std::size_t i);
// Whether record i's name is in its grace: what the name leads to is not
// looked at until it ends.
[[nodiscard]] bool in_grace (const Watches *w, std::size_t i);

// Whether reports were lost since the last call, so that every name has to
// be looked up.
[[nodiscard]] bool take_look_up_due (Watches *w);
// A name could not be looked up now: the next full pass looks up every
// name.
void look_up_all_at_next_pass (Watches *w);

}  // namespace lorp
