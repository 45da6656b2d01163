#include "src/follow/wait.hpp"

#include <cassert>

#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"
#include "src/follow/events.hpp"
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

}  // namespace

void
start_follow_wait (Follow_wait *w, const File_spec *f, std::size_t n_files,
                   double interval, bool blocking)
{
  start_pause (&w->pause, interval);
  start_processes (&w->processes);
  // A zero interval polls without pausing; there is nothing to shorten.
  if (blocking || disable_inotify || timespec_is_zero (dtotimespec (interval)))
    return;
  if (start_watches (&w->watches, f, n_files, interval))
    watch_processes (&w->processes);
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
  return pause_until_change (&w->pause, &w->watches, &w->processes, f);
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
