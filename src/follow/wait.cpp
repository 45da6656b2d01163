#include "src/follow/wait.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/dtotimespec.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/timespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/follow/events.hpp"
#include "src/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// The kernel has no more watches or descriptors to give, or no such calls:
// trying other files is no use.
bool
out_of_watches (int err)
{
  return err == ENOSPC || err == ENOMEM || err == EMFILE || err == ENFILE
         || err == ENOSYS;
}

// Move a descriptor of our own to the top of the usual range, so that the
// descriptors of followed files, which "closing %s (fd=%d)" shows, get the
// same numbers as when plain sleeping; at least off 0, 1 and 2, which
// stand for the standard streams.  -1 when even that fails.
int
move_out_of_the_way (int fd)
{
  int low = 3;
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0)
    {
      const rlim_t top = std::min<rlim_t> (rl.rlim_cur, 1024);
      if (top > 8)
        low = static_cast<int> (top) - 2;
    }
  int moved = fcntl (fd, F_DUPFD_CLOEXEC, low);
  if (moved < 0)
    moved = fd < 3 ? fcntl (fd, F_DUPFD_CLOEXEC, 3) : fd;
  if (moved != fd)
    close (fd);
  return moved;
}


// The record is looked at by name, so a file that takes its name ends the
// pause: following by name, or re-tried by name while it is closed.
// Standard input has no name to look at.
bool
followed_by_name (const File_spec *f)
{
  return !f->ignore && !is_stdin (f->name)
         && (follow_mode == Follow_name || f->fd < 0);
}

// The last component of the name, as a directory event names it; empty
// for a name that ends in a slash, which no event matches.
const char *
base_of (const char *name)
{
  const char *slash = std::strrchr (name, '/');
  return slash ? slash + 1 : name;
}

std::string
directory_of (const char *name)
{
  const char *slash = std::strrchr (name, '/');
  if (!slash)
    return ".";
  if (slash == name)
    return "/";
  return std::string (name, slash);
}

void
stop_events (Follow_wait *w)
{
  if (w->inotify_fd >= 0)
    close (w->inotify_fd);
  if (w->pid_fd >= 0)
    close (w->pid_fd);
  w->inotify_fd = -1;
  w->pid_fd = -1;
  w->watches.clear ();
  w->named.clear ();
  w->marks.clear ();
  w->by_file.clear ();
  w->by_directory.clear ();
}

// What named a record for its next turn.
constexpr unsigned char named_mark = 1;
constexpr unsigned char self_mark = 2;

void
name_record (Follow_wait *w, std::size_t i, unsigned char mark)
{
  if (w->marks[i] == 0)
    w->named.push_back (i);
  w->marks[i] |= named_mark | mark;
}

void
remove_index (std::vector<std::size_t> *v, std::size_t i)
{
  const auto it = std::find (v->begin (), v->end (), i);
  if (it != v->end ())
    v->erase (it);
}

// Remove record i's file watch unless another record watches the same
// file through it.
void
drop_file_watch (Follow_wait *w, std::size_t i)
{
  const int wd = w->watches[i].wd;
  w->watches[i].wd = -1;
  if (wd < 0)
    return;
  const auto it = w->by_file.find (wd);
  if (it != w->by_file.end ())
    {
      remove_index (&it->second, i);
      if (!it->second.empty ())
        return;
      w->by_file.erase (it);
    }
  remove_change_watch (w->inotify_fd, wd);
}

// Add a watch; false when the event mode has to be given up.  A file or
// directory that cannot be watched for its own reasons (gone, no
// permission) only has no watch.
bool
add_watch (Follow_wait *w, const char *path, Watch_kind kind, int *wd)
{
  *wd = add_change_watch (w->inotify_fd, path, kind);
  return *wd >= 0 || !out_of_watches (errno);
}

// Watch record i as it is now: its file (through the descriptor, so that it
// is the file followed and not whatever has its name now) and the directory
// of its name.  false when the event mode has to be given up.
bool
watch_record (Follow_wait *w, const File_spec *f, std::size_t i)
{
  Record_watch *r = &w->watches[i];
  const int fd = f->ignore ? -1 : f->fd;
  if (fd >= 0)
    {
      char path[sizeof "/proc/self/fd/" + 3 * sizeof (int)];
      std::snprintf (path, sizeof path, "/proc/self/fd/%d", fd);
      const int wd = add_change_watch (w->inotify_fd, path, Watch_kind::file);
      // Without /proc no descriptor can be watched.
      if (wd < 0 && (out_of_watches (errno) || errno == ENOENT))
        return false;
      r->wd = wd;
      if (wd >= 0)
        w->by_file[wd].push_back (i);
    }
  if (followed_by_name (f) && r->parent_wd < 0)
    {
      if (!add_watch (w, directory_of (f->name).c_str (),
                      Watch_kind::directory, &r->parent_wd))
        return false;
      const char *base = base_of (f->name);
      if (r->parent_wd >= 0 && *base)
        w->by_directory[r->parent_wd][base].push_back (i);
    }
  r->fd = fd;
  r->dev = f->dev;
  r->ino = f->ino;
  return true;
}

// The kernel has removed a watch (the file is gone, or its file system):
// forget it, and have a full pass look at what it can no longer report.
// Watches that we removed ourselves are forgotten already.
void
forget_watch (Follow_wait *w, int wd)
{
  const auto file = w->by_file.find (wd);
  if (file != w->by_file.end ())
    {
      for (const std::size_t i : file->second)
        w->watches[i].wd = -1;
      w->by_file.erase (file);
      w->full_pass_due = true;
    }
  const auto dir = w->by_directory.find (wd);
  if (dir != w->by_directory.end ())
    {
      for (const auto &entry : dir->second)
        for (const std::size_t i : entry.second)
          w->watches[i].parent_wd = -1;
      w->by_directory.erase (dir);
      w->full_pass_due = true;
    }
}

// Name the records that the report concerns for a turn.
void
note_event (Follow_wait *w, const File_spec *f, const Change_report &ev)
{
  if (ev.overflow)
    {
      w->full_pass_due = true;
      return;
    }
  if (ev.watch_removed)
    {
      forget_watch (w, ev.wd);
      return;
    }
  // Only directory watches name a file.
  if (ev.name.empty ())
    {
      const auto it = w->by_file.find (ev.wd);
      if (it == w->by_file.end ())
        return;
      const unsigned char mark = ev.self ? self_mark : 0;
      for (const std::size_t i : it->second)
        name_record (w, i, mark);
      return;
    }
  const auto dir = w->by_directory.find (ev.wd);
  if (dir == w->by_directory.end ())
    return;
  const auto it = dir->second.find (ev.name);
  if (it == dir->second.end ())
    return;
  for (const std::size_t i : it->second)
    if (followed_by_name (&f[i]))
      name_record (w, i, 0);
}

// Read what the kernel has reported so far.  Gives up the event mode when
// the descriptor fails.
void
read_events (Follow_wait *w, const File_spec *f)
{
  alignas (change_report_alignment) char buf[block_size];
  while (w->inotify_fd >= 0)
    {
      const ssize_t n = read (w->inotify_fd, buf, sizeof buf);
      if (n <= 0)
        {
          if (n < 0 && errno == EINTR)
            continue;
          if (n == 0 || errno != EAGAIN)
            stop_events (w);
          break;
        }
      std::size_t off = 0;
      Change_report ev;
      while (next_change_report (buf, static_cast<std::size_t> (n), &off,
                                 &ev))
        note_event (w, f, ev);
      // Room was left for the longest event: the queue was empty, and what
      // comes next the pause hears of.  One read per wake-up, not two, in
      // a directory that keeps changing.
      if (static_cast<std::size_t> (n) + longest_change_report ()
          <= sizeof buf)
        break;
    }
}

// The end that a write to an output without a reader would give: the
// signal, or, where it is ignored, the write error.
[[noreturn]] void
output_reader_gone ()
{
  struct sigaction sa;
  if (sigaction (SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL)
    raise (SIGPIPE);
  error (EXIT_FAILURE, EPIPE, _("write error"));
  std::abort ();
}

bool
reader_gone (short revents)
{
  return (revents & (POLLERR | POLLHUP)) != 0;
}

// Events 0: a pipe or socket reports the loss of its reader whatever is
// asked for, and asking whether it can be written would end every pause.
void
check_output_reader (const Follow_wait *w)
{
  if (!w->watch_stdout)
    return;
  pollfd p = {STDOUT_FILENO, 0, 0};
  if (poll (&p, 1, 0) > 0 && reader_gone (p.revents))
    output_reader_gone ();
}

int
open_pidfd (pid_t p)
{
  const int fd = open_process_watch (p);
  return fd < 0 ? -1 : move_out_of_the_way (fd);
}


// This pause's length: the interval, or, while an ended process may still
// wait for its parent, a pause that doubles from a millisecond on.
timespec
pause_length (Follow_wait *w)
{
  if (!w->pid_ended)
    return w->interval;
  const timespec ended = dtotimespec (w->ended_pause);
  w->ended_pause *= 2;
  return timespec_earlier (ended, w->interval) ? ended : w->interval;
}

// The plain sleep of the interval, after a look at standard output.
int
plain_sleep (Follow_wait *w)
{
  check_output_reader (w);
  return xnanosleep (w->sleep_interval);
}

// The event mode cannot go on: from now on the loop polls, and this pause
// is the plain sleep.
Wake
give_up_events (Follow_wait *w)
{
  stop_events (w);
  return plain_sleep (w) == 0 ? Wake::given_up : Wake::sleep_failed;
}

// What the loop is to do now, if anything: a full pass when one is due,
// else turns when events named records.
bool
change_at_hand (const Follow_wait *w, timespec now, Wake *wake)
{
  if (w->full_pass_due
      || !timespec_earlier (
          now, timespec_add_saturating (w->last_full_pass, w->interval)))
    *wake = Wake::full_pass;
  else if (!w->named.empty ())
    *wake = Wake::turns;
  else
    return false;
  return true;
}

}  // namespace

Follow_wait::~Follow_wait () { stop_events (this); }

void
start_follow_wait (Follow_wait *w, const File_spec *f, std::size_t n_files,
                   double sleep_interval, bool blocking)
{
  w->interval = dtotimespec (sleep_interval);
  w->sleep_interval = sleep_interval;
  struct stat st;
  w->watch_stdout = fstat (STDOUT_FILENO, &st) == 0
                    && (S_ISFIFO (st.st_mode) || S_ISSOCK (st.st_mode));
  // A zero interval polls without pausing; there is nothing to shorten.
  if (blocking || disable_inotify || timespec_is_zero (w->interval))
    return;
  const int fd = open_change_reports ();
  if (fd < 0)
    return;
  w->inotify_fd = move_out_of_the_way (fd);
  if (w->inotify_fd < 0)
    return;
  w->watches.assign (n_files, Record_watch{});
  w->marks.assign (n_files, 0);
  for (std::size_t i = 0; i < n_files; i++)
    if (!watch_record (w, &f[i], i))
      {
        stop_events (w);
        return;
      }
  // The first pass is a full one, after every watch was set.
  w->full_pass_due = true;
  if (pid != 0)
    w->pid_fd = open_pidfd (pid);
}

bool
waiting_for_events (const Follow_wait *w)
{
  return w->inotify_fd >= 0;
}

void
begin_full_pass (Follow_wait *w, const File_spec *f, std::size_t)
{
  if (w->inotify_fd < 0)
    return;
  read_events (w, f);
  for (const std::size_t i : w->named)
    w->marks[i] = 0;
  w->named.clear ();
  w->full_pass_due = false;
}

void
end_full_pass (Follow_wait *w)
{
  if (w->inotify_fd >= 0
      && clock_gettime (CLOCK_MONOTONIC, &w->last_full_pass) != 0)
    stop_events (w);
}

void
update_record_watch (Follow_wait *w, const File_spec *f, std::size_t i)
{
  if (w->inotify_fd < 0)
    return;
  const File_spec *s = &f[i];
  const Record_watch *r = &w->watches[i];
  const int fd = s->ignore ? -1 : s->fd;
  if (fd == r->fd && (fd < 0 || (r->dev == s->dev && r->ino == s->ino)))
    return;
  drop_file_watch (w, i);
  if (!watch_record (w, s, i))
    stop_events (w);
  else if (fd >= 0)
    name_record (w, i, 0);
}

Wake
await_change (Follow_wait *w, const File_spec *f, std::size_t)
{
  if (w->inotify_fd < 0)
    return give_up_events (w);
  timespec now;
  if (clock_gettime (CLOCK_MONOTONIC, &now) != 0)
    return give_up_events (w);
  Wake wake;
  if (change_at_hand (w, now, &wake))
    return wake;
  // While an ended process may still wait for its parent, the pause ends
  // in time to look at it again.
  timespec deadline
      = timespec_add_saturating (w->last_full_pass, w->interval);
  bool look_at_pid = false;
  if (w->pid_ended)
    {
      const timespec soon
          = timespec_add_saturating (now, pause_length (w));
      look_at_pid = timespec_earlier (soon, deadline);
      if (look_at_pid)
        deadline = soon;
    }
  for (;;)
    {
      timespec left = timespec_time_left (deadline, now);
      if (timespec_is_zero (left))
        return look_at_pid ? Wake::turns : Wake::full_pass;
      pollfd fds[3];
      nfds_t n_fds = 0;
      fds[n_fds++] = {w->inotify_fd, POLLIN, 0};
      const nfds_t out_at = n_fds;
      if (w->watch_stdout)
        fds[n_fds++] = {STDOUT_FILENO, 0, 0};
      const nfds_t pid_at = n_fds;
      if (w->pid_fd >= 0)
        fds[n_fds++] = {w->pid_fd, POLLIN, 0};
      const int n = poll_for (fds, n_fds, &left);
      if (n < 0 && errno != EINTR)
        return give_up_events (w);
      if (n > 0)
        {
          if (w->watch_stdout && reader_gone (fds[out_at].revents))
            output_reader_gone ();
          if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return give_up_events (w);
          if (w->pid_fd >= 0 && fds[pid_at].revents != 0)
            {
              // Readable for good once the process has ended: polled no
              // more.
              close (w->pid_fd);
              w->pid_fd = -1;
              w->pid_ended = true;
              w->ended_pause = 0.001;
              return Wake::turns;
            }
          if (fds[0].revents != 0)
            {
              read_events (w, f);
              if (w->inotify_fd < 0)
                return give_up_events (w);
            }
        }
      if (clock_gettime (CLOCK_MONOTONIC, &now) != 0)
        return give_up_events (w);
      if (change_at_hand (w, now, &wake))
        return wake;
    }
}

void
take_turns (Follow_wait *w, std::vector<Turn> *turns)
{
  turns->clear ();
  std::sort (w->named.begin (), w->named.end ());
  for (const std::size_t i : w->named)
    {
      turns->push_back ({i, (w->marks[i] & self_mark) != 0});
      w->marks[i] = 0;
    }
  w->named.clear ();
}

int
wait_for_change (Follow_wait *w)
{
  return plain_sleep (w);
}

}  // namespace lorp
