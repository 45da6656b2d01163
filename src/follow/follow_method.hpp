// What --debug tells on standard error: how each followed record is
// followed (the kernel's change reports, polling and why, blocking reads),
// one line per record when following starts and again whenever that
// changes.  Without --debug nothing here prints.
#pragma once

#include <cstddef>

namespace lorp {

enum class Follow_method
{
  change_reports,
  polling,
  blocking_reads,
};

// Why a record is polled.  Those that say "errnum" come with the system's
// error number of the failure (0: none to show).
enum class Poll_reason
{
  none,
  // ---disable-inotify.
  asked,
  // A build without the kernel's change reports.
  not_built,
  // -s 0: there is no pause to wait for reports in.
  zero_interval,
  // The kernel gave no descriptor for its reports (errnum).
  no_reports,
  // A watch could not be set (errnum): the record's own file watch, or
  // one whose failure gave the event mode up.
  no_watch,
  // Reading the reports failed (errnum), or they ended.
  reports_failed,
  // The pause's wait for reports failed (errnum).
  wait_failed,
  // The monotonic clock that the pause measures with failed (errnum).
  clock_failed,
  // The record's file lies on a file system whose changes the kernel does
  // not report (the fs_name of tell_method: "nfs", "fuse" ...).  To be
  // told, for the record it concerns, where the Linux events source
  // classifies a record's new file (fstatfs): the record is polled from
  // then on, beside the others that follow change reports.
  remote_file_system,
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

// Record i's file watch was set (errnum 0), or refused with errnum.
void note_file_watch (std::size_t i, int errnum);
// Why record i's file watch was last refused, or 0.
[[nodiscard]] int file_watch_refusal (std::size_t i);

// With --debug, one line on standard error that record i (shown as name)
// is followed by method, polled for reason (with errnum, or fs_name for a
// remote file system); only when that differs from what was last told of
// the record.
void tell_method (std::size_t i, const char *name, Follow_method method,
                  Poll_reason reason = Poll_reason::none, int errnum = 0,
                  const char *fs_name = nullptr);

}  // namespace lorp
