#include "src/follow/wait.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/dtotimespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/follow/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// Everything that a pass would notice about a followed file: growth,
// truncation, a new mode or time, and its leaving the name (by rename, or
// by removal, which changes the link count).
constexpr std::uint32_t file_events
    = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// A file that takes a followed name.
constexpr std::uint32_t dir_events = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

constexpr long billion = 1000000000;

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

bool
is_stdin (const File_spec *f)
{
  return std::strcmp (f->name, "-") == 0;
}

// The record is looked at by name, so a file that takes its name ends the
// pause: following by name, or re-tried by name while it is closed.
// Standard input has no name to look at.
bool
followed_by_name (const File_spec *f)
{
  return !f->ignore && !is_stdin (f)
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
  for (const Record_watch &r : w->watches)
    if (r.wd == wd)
      return;
  inotify_rm_watch (w->inotify_fd, wd);
}

// Add a watch; false when the event mode has to be given up.  A file or
// directory that cannot be watched for its own reasons (gone, no
// permission) only has no watch.
bool
add_watch (Follow_wait *w, const char *path, std::uint32_t mask, int *wd)
{
  *wd = inotify_add_watch (w->inotify_fd, path, mask);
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
      const int wd = inotify_add_watch (w->inotify_fd, path, file_events);
      // Without /proc no descriptor can be watched.
      if (wd < 0 && (out_of_watches (errno) || errno == ENOENT))
        return false;
      r->wd = wd;
      w->missed |= wd >= 0;
    }
  if (followed_by_name (f) && r->parent_wd < 0)
    {
      if (!add_watch (w, directory_of (f->name).c_str (), dir_events,
                      &r->parent_wd))
        return false;
      w->missed |= r->parent_wd >= 0;
    }
  r->fd = fd;
  r->dev = f->dev;
  r->ino = f->ino;
  return true;
}

// Forget the watches the kernel has removed (the file is gone, or its file
// system); they are renewed when the record takes a file again.
void
forget_watch (Follow_wait *w, int wd)
{
  for (Record_watch &r : w->watches)
    {
      if (r.wd == wd)
        r.wd = -1;
      if (r.parent_wd == wd)
        r.parent_wd = -1;
    }
}

// Whether the event is news for the next pass.
bool
note_event (Follow_wait *w, const File_spec *f, std::size_t n_files,
            const inotify_event *ev)
{
  if (ev->mask & IN_Q_OVERFLOW)
    return true;
  if (ev->mask & IN_IGNORED)
    {
      forget_watch (w, ev->wd);
      return false;
    }
  // Only directory watches name a file.
  if (ev->len == 0)
    return true;
  for (std::size_t i = 0; i < n_files; i++)
    if (w->watches[i].parent_wd == ev->wd && followed_by_name (&f[i])
        && std::strcmp (base_of (f[i].name), ev->name) == 0)
      return true;
  return false;
}

// Read what the kernel has reported so far; whether any of it is news.
// Gives up the event mode when the descriptor fails.
bool
read_events (Follow_wait *w, const File_spec *f, std::size_t n_files)
{
  alignas (inotify_event) char buf[block_size];
  bool news = false;
  while (w->inotify_fd >= 0)
    {
      const ssize_t n = read (w->inotify_fd, buf, sizeof buf);
      if (n <= 0)
        {
          if (n < 0 && errno == EINTR)
            continue;
          if (n == 0 || errno != EAGAIN)
            {
              stop_events (w);
              news = true;
            }
          break;
        }
      for (ssize_t off = 0; off < n;)
        {
          const auto *ev = reinterpret_cast<const inotify_event *> (buf + off);
          news |= note_event (w, f, n_files, ev);
          off += sizeof *ev + ev->len;
        }
    }
  return news;
}

int
open_pidfd (pid_t p)
{
#ifdef SYS_pidfd_open
  const long fd = syscall (SYS_pidfd_open, p, 0);
  return fd < 0 ? -1 : move_out_of_the_way (static_cast<int> (fd));
#else
  (void) p;
  return -1;
#endif
}

timespec
add_saturating (timespec a, timespec b)
{
  constexpr time_t tmax = std::numeric_limits<time_t>::max ();
  timespec r;
  r.tv_nsec = a.tv_nsec + b.tv_nsec;
  const time_t carry = r.tv_nsec >= billion;
  r.tv_nsec -= carry * billion;
  if (a.tv_sec > tmax - b.tv_sec - carry)
    return make_timespec (tmax, billion - 1);
  r.tv_sec = a.tv_sec + b.tv_sec + carry;
  return r;
}

bool
earlier (timespec a, timespec b)
{
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// deadline - now, or zero when it has passed.
timespec
time_left (timespec deadline, timespec now)
{
  if (!earlier (now, deadline))
    return make_timespec (0, 0);
  timespec r = make_timespec (deadline.tv_sec - now.tv_sec,
                              deadline.tv_nsec - now.tv_nsec);
  if (r.tv_nsec < 0)
    {
      r.tv_sec--;
      r.tv_nsec += billion;
    }
  return r;
}

bool
is_zero (timespec t)
{
  return t.tv_sec == 0 && t.tv_nsec == 0;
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
  return earlier (ended, w->interval) ? ended : w->interval;
}

// The event mode's pause; false when it failed and a plain sleep has to
// take its place.
bool
wait_for_events (Follow_wait *w, const File_spec *f, std::size_t n_files)
{
  timespec now;
  if (clock_gettime (CLOCK_MONOTONIC, &now) != 0)
    return false;
  const timespec deadline = add_saturating (now, pause_length (w));
  for (;;)
    {
      timespec left = time_left (deadline, now);
      if (is_zero (left))
        return true;
      pollfd fds[2] = {{w->inotify_fd, POLLIN, 0}, {w->pid_fd, POLLIN, 0}};
      const int n = ppoll (fds, w->pid_fd < 0 ? 1 : 2, &left, nullptr);
      if (n < 0 && errno != EINTR)
        return false;
      if (n == 0)
        return true;
      if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
        return false;
      if (n > 0 && w->pid_fd >= 0 && fds[1].revents != 0)
        {
          // Readable for good once the process has ended: polled no more.
          close (w->pid_fd);
          w->pid_fd = -1;
          w->pid_ended = true;
          w->ended_pause = 0.001;
          return true;
        }
      if (n > 0 && fds[0].revents != 0 && read_events (w, f, n_files))
        return true;
      if (clock_gettime (CLOCK_MONOTONIC, &now) != 0)
        return false;
    }
}

}  // namespace

Follow_wait::~Follow_wait () { stop_events (this); }

void
start_follow_wait (Follow_wait *w, const File_spec *f, std::size_t n_files,
                   double sleep_interval, bool blocking)
{
  w->interval = dtotimespec (sleep_interval);
  // A zero interval polls without pausing; there is nothing to shorten.
  if (blocking || disable_inotify || is_zero (w->interval))
    return;
  const int fd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return;
  w->inotify_fd = move_out_of_the_way (fd);
  if (w->inotify_fd < 0)
    return;
  w->watches.assign (n_files, Record_watch{});
  for (std::size_t i = 0; i < n_files; i++)
    if (!watch_record (w, &f[i], i))
      {
        stop_events (w);
        return;
      }
  // The first pass looks at every file after its watch was set.
  w->missed = false;
  if (pid != 0)
    w->pid_fd = open_pidfd (pid);
}

void
drain_follow_events (Follow_wait *w, const File_spec *f, std::size_t n_files)
{
  if (w->inotify_fd >= 0)
    read_events (w, f, n_files);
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
}

int
wait_for_change (Follow_wait *w, const File_spec *f, std::size_t n_files,
                 double sleep_interval)
{
  if (w->inotify_fd >= 0)
    {
      if (w->missed)
        {
          w->missed = false;
          return 0;
        }
      if (wait_for_events (w, f, n_files))
        return 0;
      // Whatever failed, the plain sleep can still do the job, now and
      // from now on; if it fails too, that is the report.
      stop_events (w);
    }
  return xnanosleep (sleep_interval);
}

}  // namespace lorp
