// What --debug tells on standard error: how each followed record is
// followed (the kernel's change reports, polling and why, blocking reads,
// a wait for a device's input), one line per record when following starts
// and again whenever that changes.  Without --debug nothing here prints.
#pragma once

#include "src/follow/watches.hpp"

#include <cstddef>

namespace lorp {

enum class Follow_method
{
  change_reports,
  polling,
  blocking_reads,
  // A character device or socket whose descriptor waits in the pause's
  // poll set, while the others follow the kernel's change reports.
  input_wait,
};

// Before following starts (and before any watch is set): n_files records,
// polled every interval seconds when they are polled.  Forgets whatever
// was told or noted before.  Without --debug no record is kept.
void start_telling (std::size_t n_files, double interval);

// How every record is followed from now on, unless one of its own says
// otherwise (a refused file watch).
void follow_all_by (Follow_method method,
                    Poll_reason reason = Poll_reason::none, int errnum = 0);
// How every record is followed, as follow_all_by set it last; *reason and
// *errnum say why they are polled.
[[nodiscard]] Follow_method run_method (Poll_reason *reason, int *errnum);

// Where a failure is about to give the event mode up: why.  The first
// reason noted is the one told; the others came of it.
void note_events_given_up (Poll_reason reason, int errnum);
// The event mode has been given up: every record is polled from now on, for
// the reason noted (no_reports when none was).
void events_given_up ();

// The number of records that start_telling was given (none without
// --debug).
[[nodiscard]] std::size_t told_records ();

// With --debug, one line on standard error that record i (shown as name)
// is followed by method, polled for why; only when that differs from what
// was last told of the record.
void tell_method (std::size_t i, const char *name, Follow_method method,
                  Poll_why why = {});

}  // namespace lorp
