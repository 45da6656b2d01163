#include "src/follow/pause.hpp"

#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/file_spec.hpp"
#include "src/follow/events.hpp"
#include "src/follow/follow_method.hpp"
#include "src/follow/processes.hpp"
#include "src/follow/watches.hpp"
#include "src/output/primitives.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace lorp {

namespace {

// Two wake-ups closer than this (seconds) mean a busy file: from then on
// each pause holds off for hold_off_length before it takes what came, as
// long as something did.  Every hold_offs_between_looks hold-offs, a wait
// of busy_look shows whether reports still come that fast; a log written
// at 1,000 lines a second is thus served at each write, one written at
// 20,000 lines a second or in 4 KiB blocks at 100,000 in rounds of about
// a millisecond.  A hold-off that brings only reports that name no
// followed record (a busy directory) doubles, up to max_hold_off.
constexpr double busy_gap = 0.0006;
constexpr double busy_look = 0.0003;
constexpr double hold_off_length = 0.001;
constexpr double max_hold_off = 0.008;
constexpr int hold_offs_between_looks = 8;

// What one pause works with.
struct Round
{
  Pause *p;
  Watches *w;
  Processes *procs;
  const File_spec *f;
};

// The end that a write to an output without a reader would give: the
// signal, or, where it is ignored, the write error.
[[noreturn]] void
output_reader_gone ()
{
  struct sigaction sa;
  if (sigaction (SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL)
    raise (SIGPIPE);
  write_failed (EPIPE);
}

bool
reader_gone (short revents)
{
  return (revents & (POLLERR | POLLHUP)) != 0;
}

// Events 0: a pipe or socket reports the loss of its reader whatever is
// asked for, and asking whether it can be written would end every pause.
void
check_output_reader (const Pause *p)
{
  if (!p->watch_stdout)
    return;
  pollfd fd = {STDOUT_FILENO, 0, 0};
  if (poll (&fd, 1, 0) > 0 && reader_gone (fd.revents))
    output_reader_gone ();
}

// The plain sleep of the interval, after a look at standard output.
Wake
plain_sleep (const Pause *p)
{
  check_output_reader (p);
  return xnanosleep (p->interval) == 0 ? Wake::full_pass : Wake::sleep_failed;
}

// The event mode cannot go on: from now on the loop polls and asks kill
// about each process, and this pause is the plain sleep.
Wake
give_up_events (const Round *r)
{
  stop_watches (r->w);
  unwatch_processes (r->procs);
  return plain_sleep (r->p);
}

// Read what has come; watches that fail take the pidfds with them.
bool
take_reports (const Round *r, Report_read how)
{
  const bool any = read_reports (r->w, how);
  if (!watching (r->w))
    unwatch_processes (r->procs);
  return any;
}

bool
read_clock (const Round *r, timespec *now)
{
  if (monotonic_now (now))
    return true;
  note_events_given_up (Poll_reason::clock_failed, errno);
  stop_watches (r->w);
  unwatch_processes (r->procs);
  return false;
}

timespec
earlier_of (timespec a, timespec b)
{
  return timespec_earlier (a, b) ? a : b;
}

timespec
next_full_pass (const Pause *p)
{
  return timespec_add_saturating (p->last_full_pass,
                                  dtotimespec (p->interval));
}

// The last pass not made, one interval after another from the last one
// made, up to now.
void
keep_the_beat (Pause *p, timespec now)
{
  const timespec step = dtotimespec (p->interval);
  if (timespec_is_zero (step) || timespec_earlier (now, p->last_full_pass))
    return;
  const timespec gone = timespec_time_left (now, p->last_full_pass);
  const double beats
      = std::floor ((static_cast<double> (gone.tv_sec)
                     + static_cast<double> (gone.tv_nsec) / 1e9)
                    / p->interval);
  p->last_full_pass = timespec_add_saturating (
      p->last_full_pass, dtotimespec (beats * p->interval));
}

// What the loop is to do now, if anything: a full pass when one is due,
// else turns when events named records or graces ended.
bool
change_at_hand (const Round *r, timespec now, Wake *wake)
{
  if (r->w->table.full_pass_due
      || (pass_wanted (r->w)
          && !timespec_earlier (now, next_full_pass (r->p))))
    {
      *wake = Wake::full_pass;
      return true;
    }
  if (!records_named (r->w, now))
    return false;
  *wake = Wake::turns;
  return true;
}

// When the pause ends if no report ends it first, and with what: the
// next full pass; a line held back that is due before then, whose
// record's turn lets it go; or, while an ended process may still wait for
// its parent, a look at it.
struct Deadline
{
  timespec at;
  Wake wake;
};

// The end of a pause that nothing but a report ends.
constexpr timespec never = {std::numeric_limits<time_t>::max (), 0};

bool
is_never (timespec t)
{
  return !timespec_earlier (t, never);
}

Deadline
deadline_of (const Round *r, timespec now)
{
  // With nothing to poll the pause has no end of its own, but for the
  // processes that only kill can ask about.
  Deadline d = {never, Wake::full_pass};
  if (pass_wanted (r->w))
    d = {next_full_pass (r->p), Wake::full_pass};
  else if (any_asked_with_kill (r->procs))
    d = {next_full_pass (r->p), Wake::process_check};
  const timespec release = r->p->release_at;
  if (!timespec_is_zero (release) && timespec_earlier (release, d.at))
    d = {release, Wake::turns};
  if (any_process_ended (r->procs))
    {
      const timespec look
          = earlier_of (dtotimespec (next_process_look (r->procs)),
                        dtotimespec (r->p->interval));
      const timespec soon = timespec_add_saturating (now, look);
      if (timespec_earlier (soon, d.at))
        d = {soon, Wake::process_check};
    }
  return d;
}

// What every pause watches besides the reports, added to fds: standard
// output, whose reader may go, and the watched processes.
struct Stop_watches
{
  std::size_t out_at = 0;
  std::size_t pid_at = 0;
};

Stop_watches
add_stop_watches (const Round *r, std::vector<pollfd> *fds)
{
  Stop_watches at;
  at.out_at = fds->size ();
  if (r->p->watch_stdout)
    fds->push_back ({STDOUT_FILENO, 0, 0});
  at.pid_at = fds->size ();
  add_pidfds (r->procs, fds);
  return at;
}

// After a poll that returned n: a reader of standard output that went ends
// the run, the end of a watched process the pause (true).
bool
stop_watch_fired (const Round *r, const std::vector<pollfd> &fds, int n,
                  Stop_watches at)
{
  if (n <= 0)
    return false;
  if (r->p->watch_stdout && reader_gone (fds[at.out_at].revents))
    output_reader_gone ();
  return take_process_ends (r->procs, fds, at.pid_at);
}

// The descriptors that wait for input (character devices and sockets),
// added to fds from the index returned.
std::size_t
add_input_watches (const Round *r, std::vector<pollfd> *fds)
{
  const std::size_t at = fds->size ();
  for (const std::size_t i : r->w->in_poll_set)
    fds->push_back ({ r->f[i].fd, POLLIN, 0 });
  return at;
}

// After a poll that returned n: each of them that is ready (with input,
// at its end, hung up) names its record for a turn.
void
take_inputs_ready (const Round *r, const std::vector<pollfd> &fds, int n,
                   std::size_t at)
{
  if (n <= 0)
    return;
  const std::vector<std::size_t> &waiting = r->w->in_poll_set;
  for (std::size_t k = 0; k < waiting.size (); k++)
    if (fds[at + k].revents != 0)
      input_ready (r->w, waiting[k]);
}

// After a hold-off, which does not wait for them, so that a device that
// is busy too cannot cut it short: one look, without waiting, at what
// came meanwhile.
void
look_at_inputs (const Round *r)
{
  if (r->w->in_poll_set.empty ())
    return;
  std::vector<pollfd> &fds = r->p->poll_fds;
  fds.clear ();
  const std::size_t at = add_input_watches (r, &fds);
  const timespec now = { 0, 0 };
  take_inputs_ready (r, fds, poll_for (fds.data (), fds.size (), &now), at);
}

// Wait until end for reports, the end of a watched process or the loss
// of standard output's reader; *reported: the reports ended the wait (and
// were read).  Whether the pause goes on; otherwise *wake says how it
// ends.
bool
wait_for_reports (const Round *r, timespec end, timespec now, bool *reported,
                  Wake *wake)
{
  timespec left = timespec_time_left (end, now);
  std::vector<pollfd> &fds = r->p->poll_fds;
  fds.clear ();
  fds.push_back ({r->w->fd, POLLIN, 0});
  const Stop_watches at = add_stop_watches (r, &fds);
  const std::size_t inputs_at = add_input_watches (r, &fds);
  *reported = false;
  // Only reports can end this wait: it is the read of the next ones.
  if (fds.size () == 1 && is_never (end) && let_reports_block (r->w))
    {
      *reported = take_reports (r, Report_read::wait);
      return true;
    }
  const int n = poll_for (fds.data (), fds.size (), &left);
  if ((n < 0 && errno != EINTR)
      || (n > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))))
    {
      if (n < 0)
        note_events_given_up (Poll_reason::wait_failed, errno);
      else
        note_events_given_up (Poll_reason::reports_failed, 0);
      *wake = give_up_events (r);
      return false;
    }
  if (stop_watch_fired (r, fds, n, at))
    {
      *wake = Wake::process_check;
      return false;
    }
  take_inputs_ready (r, fds, n, inputs_at);
  *reported = n > 0 && fds[0].revents != 0;
  if (*reported)
    take_reports (r, Report_read::ready);
  else if (n >= 0)
    r->w->queue_seen_empty = true;
  return true;
}

// The kernel's reports ended a wait at now: two close together start the
// hold-off.
void
note_wake_up (Hold_off *h, timespec now)
{
  const timespec soon
      = timespec_add_saturating (h->last_wake, dtotimespec (busy_gap));
  h->last_wake = now;
  if (h->on || !timespec_earlier (now, soon))
    return;
  h->on = true;
  h->pause = hold_off_length;
  h->left = hold_offs_between_looks;
}

// The hold-off of a busy file: up to its pause (never beyond end), the
// reports gather unheard, while a reader of standard output that goes and
// the end of a watched process are still noticed at once.  Then whatever
// came is read, and holding off goes on only if something did.  Whether
// the pause goes on; otherwise *wake says how it ends.
bool
hold_off (const Round *r, timespec end, timespec now, Wake *wake)
{
  Hold_off *h = &r->p->hold_off;
  timespec left = timespec_time_left (
      earlier_of (end, timespec_add_saturating (now, dtotimespec (h->pause))),
      now);
  std::vector<pollfd> &fds = r->p->poll_fds;
  fds.clear ();
  const Stop_watches at = add_stop_watches (r, &fds);
  const int n = poll_for (fds.data (), fds.size (), &left);
  if (n < 0 && errno != EINTR)
    {
      note_events_given_up (Poll_reason::wait_failed, errno);
      *wake = give_up_events (r);
      return false;
    }
  if (stop_watch_fired (r, fds, n, at))
    {
      *wake = Wake::process_check;
      return false;
    }
  h->on = take_reports (r, Report_read::look_first);
  if (h->left > 0)
    h->left--;
  h->pause = r->w->table.named.empty () ? std::min (h->pause * 2, max_hold_off)
                                        : hold_off_length;
  look_at_inputs (r);
  return true;
}

// While holding off: now and then, a short wait whether reports still
// come close together; holding off ends when none comes.  Whether the
// pause goes on; otherwise *wake says how it ends.
bool
look_whether_busy (const Round *r, timespec end, timespec *now, Wake *wake)
{
  Hold_off *h = &r->p->hold_off;
  if (h->left > 0)
    return true;
  bool reported;
  const timespec look_end = earlier_of (
      end, timespec_add_saturating (*now, dtotimespec (busy_look)));
  if (!wait_for_reports (r, look_end, *now, &reported, wake))
    return false;
  h->on = reported;
  h->left = hold_offs_between_looks;
  if (!read_clock (r, now))
    {
      *wake = plain_sleep (r->p);
      return false;
    }
  return true;
}

// One wait of the pause, until end at the latest: a hold-off while
// reports come fast, else a wait for them; *now is the time after it,
// *reported whether it brought reports.  Whether the pause goes on;
// otherwise *wake says how it ends.
bool
wait_once (const Round *r, timespec end, timespec *now, bool *reported,
           Wake *wake)
{
  Hold_off *h = &r->p->hold_off;
  const bool held = h->on;
  *reported = false;
  if (held)
    {
      if (!look_whether_busy (r, end, now, wake))
        return false;
      if (h->on && !hold_off (r, end, *now, wake))
        return false;
      *reported = h->on;
    }
  else if (!wait_for_reports (r, end, *now, reported, wake))
    return false;
  if (!read_clock (r, now))
    {
      *wake = plain_sleep (r->p);
      return false;
    }
  // Reports that name no followed record (a busy directory) count too.
  if (*reported && !held)
    note_wake_up (h, *now);
  return true;
}

// The event mode's pause: waits until a change is at hand or the deadline
// has come.
Wake
await_change (const Round *r)
{
  timespec now;
  // Only a look of this pause tells the pass after it anything.
  r->w->queue_seen_empty = false;
  if (!read_clock (r, &now))
    return plain_sleep (r->p);
  // While nothing is polled the passes that are not made keep their
  // beat, so that a record that comes to need one gets it at the next
  // beat, within an interval, as when every record was polled.
  if (!pass_wanted (r->w))
    keep_the_beat (r->p, now);
  Wake wake;
  if (change_at_hand (r, now, &wake))
    return wake;
  const Deadline d = deadline_of (r, now);
  for (;;)
    {
      if (timespec_is_zero (timespec_time_left (d.at, now)))
        return d.wake;
      bool reported;
      if (!wait_once (r, watch_wait_end (r->w, d.at), &now, &reported, &wake))
        return wake;
      renew_after_wait (r->w, r->f, now, reported);
      if (!watching (r->w))
        return give_up_events (r);
      if (change_at_hand (r, now, &wake))
        return wake;
    }
}

}  // namespace

void
start_pause (Pause *p, double interval)
{
  p->interval = interval;
  struct stat st;
  p->watch_stdout = fstat (STDOUT_FILENO, &st) == 0
                    && (S_ISFIFO (st.st_mode) || S_ISSOCK (st.st_mode));
}

Wake
pause_until_change (Pause *p, Watches *w, Processes *procs, const File_spec *f)
{
  if (!watching (w))
    return plain_sleep (p);
  const Round r = {p, w, procs, f};
  return await_change (&r);
}

}  // namespace lorp
