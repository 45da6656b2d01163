#include "src/follow/wait.hpp"

#include <cassert>
#include <cerrno>

#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"
#include "src/file_spec.hpp"
#include "src/follow/events.hpp"
#include "src/follow/follow_method.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// The watches went (a failure): the pidfds go with them, and the loop asks
// kill about each process from now on.
void
follow_watches (Follow_wait *w)
{
  if (!watching (&w->watches))
    unwatch_processes (&w->processes);
}

// --debug: how record i is followed now, told when that changed.  While
// the run follows change reports, a record that the passes poll is told
// with the watches' reason, and one that waits in the poll set as such.
void
tell_record (const Follow_wait *w, const File_spec *f, std::size_t i)
{
  if (!debug || f[i].ignore)
    return;
  Poll_why why;
  Follow_method method = run_method (&why.reason, &why.errnum);
  if (method == Follow_method::change_reports)
    {
      why = poll_reason (&w->watches, i);
      if (why.reason != Poll_reason::none)
        method = Follow_method::polling;
      else if (waits_for_input (&w->watches, i))
        method = Follow_method::input_wait;
    }
  tell_method (i, pretty_name (&f[i]), method, why);
}

// --debug: once the event mode is given up, every record is told that it
// is polled.
void
tell_if_given_up (const Follow_wait *w, const File_spec *f)
{
  Poll_reason reason;
  int errnum;
  if (!debug || watching (&w->watches)
      || run_method (&reason, &errnum) != Follow_method::change_reports)
    return;
  events_given_up ();
  for (std::size_t i = 0; i < told_records (); i++)
    tell_record (w, f, i);
}

}  // namespace

void
start_follow_wait (Follow_wait *w, const File_spec *f, std::size_t n_files,
                   double interval, bool blocking)
{
  start_pause (&w->pause, interval);
  start_processes (&w->processes);
  start_telling (n_files, interval);
  // Only the event mode uses a descriptor reserved for the reports.
  if (blocking || disable_inotify || timespec_is_zero (dtotimespec (interval)))
    release_reserved_change_reports ();
  if (blocking)
    follow_all_by (Follow_method::blocking_reads);
  else if (disable_inotify)
    follow_all_by (Follow_method::polling, Poll_reason::asked);
  // A zero interval polls without pausing; there is nothing to shorten.
  else if (timespec_is_zero (dtotimespec (interval)))
    follow_all_by (Follow_method::polling, Poll_reason::zero_interval);
  else if (start_watches (&w->watches, f, n_files, interval))
    {
      watch_processes (&w->processes);
      follow_all_by (Follow_method::change_reports);
    }
  else
    {
#ifdef LORP_PORTABLE
      follow_all_by (Follow_method::polling, Poll_reason::not_built);
#else
      events_given_up ();
#endif
    }
  for (std::size_t i = 0; i < n_files; i++)
    tell_record (w, f, i);
}

bool
waiting_for_events (const Follow_wait *w)
{
  return watching (&w->watches);
}

bool
begin_full_pass (Follow_wait *w, const File_spec *f, std::vector<Turn> *turns)
{
  const bool all = begin_full_pass (&w->watches, f, turns);
  follow_watches (w);
  tell_if_given_up (w, f);
  return all || !watching (&w->watches);
}

bool
record_polled (const Follow_wait *w, std::size_t i)
{
  return !watching (&w->watches)
         || poll_reason (&w->watches, i).reason != Poll_reason::none;
}

void
end_full_pass (Follow_wait *w)
{
#ifdef LORP_CHECK_INVARIANTS
  assert (valid (&w->watches.table));
#endif
  if (!watching (&w->watches))
    return;
  timespec now;
  if (monotonic_now (&now))
    w->pause.last_full_pass = now;
  else
    {
      note_events_given_up (Poll_reason::clock_failed, errno);
      stop_watches (&w->watches);
      follow_watches (w);
    }
}

void
update_record_watch (Follow_wait *w, const File_spec *f,
                     Retired_files *retired, std::size_t i, bool full_pass)
{
  update_record_watch (&w->watches, f, retired, i, full_pass);
  follow_watches (w);
  tell_if_given_up (w, f);
  tell_record (w, f, i);
}

void
hold_lines_until (Follow_wait *w, timespec release)
{
  w->pause.release_at = release;
}

Wake
pause_until_change (Follow_wait *w, const File_spec *f)
{
  assert (watching (&w->watches) || w->watches.table.records.empty ());
  const Wake wake
      = pause_until_change (&w->pause, &w->watches, &w->processes, f);
  tell_if_given_up (w, f);
  return wake;
}

void
take_turns (Follow_wait *w, std::vector<Turn> *turns)
{
  take_turns (&w->watches.table, turns);
  assert (valid_turns (&w->watches.table, *turns));
#ifdef LORP_CHECK_INVARIANTS
  assert (valid (&w->watches.table));
#endif
}

}  // namespace lorp
