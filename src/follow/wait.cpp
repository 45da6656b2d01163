#include "src/follow/wait.hpp"

#include <algorithm>
#include <cassert>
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
#include "lib/safe_read.hpp"
#include "lib/xnanosleep.hpp"
#include "src/follow/events.hpp"
#include "src/follow/path_walk.hpp"
#include "src/follow/retired.hpp"
#include "src/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// The first pause before a directory that went is tried again, in seconds.
constexpr double first_rewatch_pause = 0.05;

// Walks of a name's path in a row while it keeps changing under them; a
// path that changes faster is left to the reports that come of it.
constexpr int max_path_walks = 8;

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

// How long a name that its file left may stay missing before that is
// told (seconds): the interval, within bounds that let logrotate's create
// come after its rename however short the interval, and still tell of a
// removal within a second however long it is.
constexpr double shortest_grace = 0.25;
constexpr double longest_grace = 1;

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
  w->inotify_fd = -1;
  // The loop asks kill about each process from now on.
  for (Watched_process &p : w->processes)
    if (p.fd >= 0)
      {
        close (p.fd);
        p.fd = -1;
      }
  reset_watch_table (&w->table, 0);
}

void
remove_kernel_watch (const Follow_wait *w, int wd)
{
  if (wd >= 0)
    remove_change_watch (w->inotify_fd, wd);
}

// Directory wd, one of whose listings went: removed from the kernel when
// nothing lists it any more, narrowed to its own move or removal when only
// the paths of names go through it, so that its entries cost nothing.
void
settle_directory (Follow_wait *w, int wd)
{
  if (wd < 0)
    return;
  const auto dir = w->table.by_directory.find (wd);
  if (dir == w->table.by_directory.end ())
    {
      remove_change_watch (w->inotify_fd, wd);
      return;
    }
  if (!entries_unneeded (&w->table, wd))
    return;
  // Only where the path still leads to the same directory is its watch
  // the one that the kernel gives back.
  struct stat st;
  const Directory_watch &d = dir->second;
  if (stat (d.path.c_str (), &st) == 0 && st.st_dev == d.dev
      && st.st_ino == d.ino
      && add_change_watch (w->inotify_fd, d.path.c_str (),
                           Watch_kind::ancestor_only)
             == wd)
    entries_narrowed (&w->table, wd);
}

void
identity_of (const std::string &path, dev_t *dev, ino_t *ino)
{
  struct stat st;
  if (stat (path.c_str (), &st) != 0)
    st.st_dev = 0, st.st_ino = 0;
  *dev = st.st_dev;
  *ino = st.st_ino;
}

// Set the watches of one walk of record i's path; whether some directory
// could not be watched.
bool
set_path_watches (Follow_wait *w, std::size_t i, const Path_walk &walk)
{
  bool unwatched = walk.failed;
  for (const Path_part &p : walk.parts)
    {
      const int wd = add_change_watch (
          w->inotify_fd, p.dir.c_str (),
          p.entry.empty () ? Watch_kind::ancestor : Watch_kind::directory);
      if (wd < 0)
        {
          unwatched = true;
          continue;
        }
      dev_t dev;
      ino_t ino;
      identity_of (p.dir, &dev, &ino);
      add_path_watch (&w->table, i, wd, p.dir, p.entry, dev, ino);
    }
  return unwatched;
}

// Watch the directories that record i's name is found through: each for
// its own move or removal, and the entries that are symbolic links of the
// path or the component that is missing.  The new watches are set before
// the old ones are let go, so that a directory that stays keeps its one
// kernel watch.  One that cannot be watched leaves the path to the full
// passes.
void
watch_path (Follow_wait *w, const File_spec *f, std::size_t i)
{
  Record_watch &r = w->table.records[i];
  const std::vector<Path_watch> old = r.path;
  std::vector<int> gone;
  drop_path_watches (&w->table, i, &gone);
  Path_walk walk = walk_path (f->name);
  bool unwatched = set_path_watches (w, i, walk);
  // A component made or moved between the walk and its watch (mkdir -p
  // a/b right after a) went unreported: walk again once the watches stand,
  // until the path holds still; from then on every change is reported.
  for (int tries = 0; tries < max_path_walks; tries++)
    {
      Path_walk again = walk_path (f->name);
      if (again == walk)
        break;
      drop_path_watches (&w->table, i, &gone);
      walk = std::move (again);
      unwatched = set_path_watches (w, i, walk);
    }
  r.path_unwatched = unwatched;
  r.path_gap = walk.gap && !unwatched;
  // What a walk of its own listed, another may still need in a narrower
  // role.
  for (const int wd : gone)
    settle_directory (w, wd);
  for (const Path_watch &p : old)
    settle_directory (w, p.wd);
}

// Forget the path watches of record i, which is looked at by name no more.
void
unwatch_path (Follow_wait *w, std::size_t i)
{
  const std::vector<Path_watch> old = w->table.records[i].path;
  std::vector<int> gone;
  drop_path_watches (&w->table, i, &gone);
  for (const int wd : gone)
    remove_change_watch (w->inotify_fd, wd);
  for (const Path_watch &p : old)
    settle_directory (w, p.wd);
}

// A watch of the file behind descriptor fd (so that it is the file read
// and not whatever has its name now), in *wd: -1 when the file cannot be
// watched for its own reasons (permission).  false when the event mode has
// to be given up.
bool
watch_descriptor (const Follow_wait *w, int fd, int *wd)
{
  char path[sizeof "/proc/self/fd/" + 3 * sizeof (int)];
  std::snprintf (path, sizeof path, "/proc/self/fd/%d", fd);
  *wd = add_change_watch (w->inotify_fd, path, Watch_kind::file);
  // Without /proc no descriptor can be watched.
  return *wd >= 0 || !(out_of_watches (errno) || errno == ENOENT);
}

// Watch the file that record i reads.  One that cannot be watched is left
// to the full passes.
bool
watch_file (Follow_wait *w, const File_spec *f, std::size_t i)
{
  const int fd = f->ignore ? -1 : f->fd;
  int wd = -1;
  if (fd >= 0 && !watch_descriptor (w, fd, &wd))
    return false;
  add_file_watch (&w->table, i, wd, fd, f->dev, f->ino);
  return true;
}

bool
holds_retired (const std::vector<Retired_file> &retired, std::size_t id)
{
  for (const Retired_file &r : retired)
    if (r.id == id)
      return true;
  return false;
}

// Watch the files that record i has newly retired.  Done before the
// record's own watch is renewed: the file it followed keeps the kernel's
// one watch of its inode, now under its retired number.
bool
watch_new_retired (Follow_wait *w, const std::vector<Retired_file> &retired,
                   std::size_t i)
{
  const std::vector<Retired_watch> &watched = w->table.records[i].retired;
  for (const Retired_file &r : retired)
    {
      bool known = false;
      for (const Retired_watch &k : watched)
        known |= k.file == r.id;
      if (known)
        continue;
      int wd = -1;
      if (!watch_descriptor (w, r.fd, &wd))
        return false;
      add_retired_watch (&w->table, i, r.id, wd);
    }
  return true;
}

// Forget the watches of the retired files that record i has closed.
void
unwatch_closed_retired (Follow_wait *w,
                        const std::vector<Retired_file> &retired,
                        std::size_t i)
{
  const std::vector<Retired_watch> &watched = w->table.records[i].retired;
  for (std::size_t k = watched.size (); k-- > 0;)
    if (!holds_retired (retired, watched[k].file))
      remove_kernel_watch (w,
                           drop_retired_watch (&w->table, i, watched[k].file));
}

// Watch the directory that holds record i's name.  One that cannot be
// watched now (missing, no permission) is tried again after a pause; false
// when the event mode has to be given up.
bool
watch_directory (Follow_wait *w, const File_spec *f, std::size_t i)
{
  const char *base = base_of (f->name);
  // No report names a name that ends in a slash.
  if (*base == 0)
    return true;
  const std::string dir = directory_of (f->name);
  const int wd
      = add_change_watch (w->inotify_fd, dir.c_str (), Watch_kind::directory);
  const int err = errno;
  // The directory that the name was found in before, now perhaps another.
  const int old = w->table.records[i].dir_wd;
  if (old != wd)
    {
      (void)drop_directory_watch (&w->table, i);
      if (old >= 0 && wd >= 0)
        settle_directory (w, old);
    }
  if (wd < 0)
    {
      settle_directory (w, old);
      if (out_of_watches (err))
        return false;
      // A missing component whose making is reported needs no timer.
      if (!w->table.records[i].path_gap)
        wait_for_rewatch (&w->table, i);
      return true;
    }
  if (old == wd)
    return true;
  // What a full pass compares with what the name leads to then.
  dev_t dev;
  ino_t ino;
  identity_of (dir, &dev, &ino);
  add_directory_watch (&w->table, i, wd, dir, base, dev, ino);
  return true;
}

// A name that is a symbolic link: watch the directory of the file it leads
// to now, whose reports about that file's base name count as reports about
// the name, so that a target rotated elsewhere is followed the same way.
// The link is followed with the target's own last component missing (a
// rotation's moment between rename and create), and a link that cannot be
// followed now keeps the watch it has: it is given up only when the link
// leads into another directory, or the name is a link no more.  A
// directory that cannot be watched is left to the full passes; false when
// the event mode has to be given up.
bool
watch_link_directory (Follow_wait *w, const File_spec *f, std::size_t i)
{
  w->table.records[i].link_unresolved = false;
  struct stat st;
  const bool by_name = followed_by_name (f);
  const bool found = by_name && lstat (f->name, &st) == 0;
  int wd = -1;
  std::string dir;
  std::string base;
  if (found && S_ISLNK (st.st_mode))
    {
      const Path_walk walk = walk_path (f->name);
      if (walk.failed || walk.gap || walk.final_base.empty ())
        {
          w->table.records[i].link_unresolved = true;
          return true;
        }
      dir = walk.final_dir;
      base = walk.final_base;
      // The kernel gives the watch it has for the same directory, so the
      // old listing is dropped only after this.
      wd = add_change_watch (w->inotify_fd, dir.c_str (),
                             Watch_kind::directory);
      if (wd < 0 && out_of_watches (errno))
        return false;
    }
  else if (by_name && !found && w->table.records[i].link_dir_wd >= 0)
    {
      // The name is missing for a moment: it may be the same link again.
      w->table.records[i].link_unresolved = true;
      return true;
    }
  const int old = w->table.records[i].link_dir_wd;
  (void)drop_link_directory_watch (&w->table, i);
  if (old != wd)
    settle_directory (w, old);
  if (wd < 0)
    return true;
  dev_t dev;
  ino_t ino;
  identity_of (dir, &dev, &ino);
  add_link_directory_watch (&w->table, i, wd, dir, base, dev, ino);
  return true;
}

// A directory watch for exactly the records that are looked at by name.
bool
keep_directory_watch (Follow_wait *w, const File_spec *f, std::size_t i)
{
  const Record_watch &r = w->table.records[i];
  if (!followed_by_name (f))
    {
      const int dir = r.dir_wd;
      const int link = r.link_dir_wd;
      (void)drop_directory_watch (&w->table, i);
      (void)drop_link_directory_watch (&w->table, i);
      settle_directory (w, dir);
      settle_directory (w, link);
      if (!r.path.empty ())
        unwatch_path (w, i);
      return true;
    }
  if (r.dir_wd >= 0 || w->table.rewatch_due[i])
    return true;
  if (r.path.empty () && !r.path_unwatched)
    watch_path (w, f, i);
  return watch_directory (w, f, i);
}

bool
now_or_give_up (Follow_wait *w, timespec *now)
{
  if (clock_gettime (CLOCK_MONOTONIC, now) == 0)
    return true;
  stop_events (w);
  return false;
}

// Watch again the directories that went (moved, removed, replaced); a
// record that gets its watch has a turn, since its name may lead to a new
// file.  Those still missing are tried again after a pause that doubles
// up to the interval.  false when the event mode has to be given up.
bool
renew_directory_watches (Follow_wait *w, const File_spec *f)
{
  if (w->table.rewatch.empty ())
    return true;
  std::vector<std::size_t> records;
  take_rewatch (&w->table, &records);
  for (const std::size_t i : records)
    {
      if (!followed_by_name (&f[i]))
        continue;
      // The whole path is walked again: a directory anywhere in it may
      // have been replaced, and the name's own directory with it.
      watch_path (w, &f[i], i);
      if (!watch_link_directory (w, &f[i], i))
        return false;
      if (!watch_directory (w, &f[i], i))
        return false;
      if (w->table.records[i].dir_wd >= 0)
        name_record (&w->table, i, true);
    }
  timespec now;
  if (!now_or_give_up (w, &now))
    return false;
  if (w->table.rewatch.empty ())
    w->rewatch_pause = first_rewatch_pause;
  else
    {
      w->rewatch_at
          = timespec_add_saturating (now, dtotimespec (w->rewatch_pause));
      w->rewatch_pause = std::min (w->rewatch_pause * 2, w->interval);
    }
  return true;
}

// A full pass looks at the name of every directory that holds a followed
// name: one that now leads to another directory while no report came is
// watched again.  (A removed directory reports its end only once no file
// in it is open any more.)  The directories above the names report their
// own move or removal; the paths of records where one of them could not
// be watched are walked again.
void
check_directories (Follow_wait *w)
{
  std::vector<int> replaced;
  for (const auto &[wd, dir] : w->table.by_directory)
    {
      if (dir.names.empty ())
        continue;
      struct stat st;
      if (stat (dir.path.c_str (), &st) != 0 || st.st_dev != dir.dev
          || st.st_ino != dir.ino)
        replaced.push_back (wd);
    }
  for (std::size_t i = 0; i < w->table.records.size (); i++)
    if (w->table.records[i].path_unwatched)
      walk_again (&w->table, i);
  for (const int wd : replaced)
    remove_kernel_watch (w, directory_replaced (&w->table, wd));
}

// When a grace that begins now ends.  Without a clock the grace is
// skipped: the name is looked up at the next turn.
timespec
grace_end (const Follow_wait *w)
{
  timespec now = {0, 0};
  (void)clock_gettime (CLOCK_MONOTONIC, &now);
  const double grace
      = std::min (std::max (w->interval, shortest_grace), longest_grace);
  return timespec_add_saturating (now, dtotimespec (grace));
}

// Read what the kernel has reported so far; whether there was anything.
// Gives up the event mode when the descriptor fails.
bool
read_events (Follow_wait *w)
{
  alignas (change_report_alignment) char buf[block_size];
  bool any = false;
  while (w->inotify_fd >= 0)
    {
      const std::size_t n = safe_read (w->inotify_fd, buf, sizeof buf);
      if (n == SAFE_READ_FAILED || n == 0)
        {
          if (n == 0 || errno != EAGAIN)
            stop_events (w);
          break;
        }
      any = true;
      std::size_t off = 0;
      Change_report ev;
      while (next_change_report (buf, n, &off, &ev))
        remove_kernel_watch (w, note (&w->table, ev));
      // Room was left for the longest event: the queue was empty, and what
      // comes next the pause hears of.  One read per wake-up, not two, in
      // a directory that keeps changing.
      if (n + longest_change_report () <= sizeof buf)
        break;
    }
  if (!w->table.leaving.empty ())
    begin_graces (&w->table, grace_end (w));
  return any;
}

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

// A pidfd has reported the end of a process that the loop has not found
// dead yet: its parent may not have reaped it.
bool
any_process_ended (const Follow_wait *w)
{
  return std::any_of (w->processes.begin (), w->processes.end (),
                      [] (const Watched_process &p) { return p.ended; });
}

// This pause's length: the interval, or, while an ended process may still
// wait for its parent, a pause that doubles from a millisecond on.
timespec
pause_length (Follow_wait *w)
{
  const timespec interval = dtotimespec (w->interval);
  if (!any_process_ended (w))
    return interval;
  const timespec ended = dtotimespec (w->ended_pause);
  w->ended_pause *= 2;
  return timespec_earlier (ended, interval) ? ended : interval;
}

// The plain sleep of the interval, after a look at standard output.
Wake
plain_sleep (Follow_wait *w)
{
  check_output_reader (w);
  return xnanosleep (w->interval) == 0 ? Wake::full_pass : Wake::sleep_failed;
}

// The event mode cannot go on: from now on the loop polls, and this pause
// is the plain sleep.
Wake
give_up_events (Follow_wait *w)
{
  stop_events (w);
  return plain_sleep (w);
}

timespec
next_full_pass (const Follow_wait *w)
{
  return timespec_add_saturating (w->last_full_pass,
                                  dtotimespec (w->interval));
}

// What the loop is to do now, if anything: a full pass when one is due,
// else turns when events named records or graces ended.
bool
change_at_hand (Follow_wait *w, timespec now, Wake *wake)
{
  if (w->table.full_pass_due || !timespec_earlier (now, next_full_pass (w)))
    {
      *wake = Wake::full_pass;
      return true;
    }
  // A grace that ends during a pass is taken at the pause after it.
  end_graces (&w->table, now);
  if (w->table.named.empty ())
    return false;
  *wake = Wake::turns;
  return true;
}

// The pidfd has reported: readable for good once the process has ended, so
// it is polled no more.  The look at it starts again from short pauses.
void
process_ended (Follow_wait *w, Watched_process *p)
{
  close (p->fd);
  p->fd = -1;
  p->ended = true;
  w->ended_pause = 0.001;
}

// The pidfds among the pause's descriptors, from fds[at] on, in the order
// of the processes.
void
add_pidfds (const Follow_wait *w, std::vector<pollfd> *fds)
{
  for (const Watched_process &p : w->processes)
    if (p.fd >= 0)
      fds->push_back ({p.fd, POLLIN, 0});
}

// Whether any of them reported.
bool
take_process_ends (Follow_wait *w, const std::vector<pollfd> &fds,
                   std::size_t at)
{
  bool any = false;
  for (Watched_process &p : w->processes)
    if (p.fd >= 0 && fds[at++].revents != 0)
      {
        process_ended (w, &p);
        any = true;
      }
  return any;
}

// The kernel's reports ended a wait at now.
void
note_wake_up (Follow_wait *w, timespec now)
{
  const timespec soon
      = timespec_add_saturating (w->last_wake, dtotimespec (busy_gap));
  w->last_wake = now;
  if (w->holding_off || !timespec_earlier (now, soon))
    return;
  w->holding_off = true;
  w->hold_off_pause = hold_off_length;
  w->hold_offs_left = hold_offs_between_looks;
}

timespec
earlier_of (timespec a, timespec b)
{
  return timespec_earlier (a, b) ? a : b;
}

// The end of a wait that would end at end, or earlier when a grace does.
timespec
until_grace_ends (const Follow_wait *w, timespec end)
{
  timespec grace;
  return first_grace_end (&w->table, &grace) ? earlier_of (end, grace) : end;
}

// What every pause watches besides the reports, added to fds: standard
// output, whose reader may go, and the watched process.
struct Stop_watches
{
  std::size_t out_at = 0;
  std::size_t pid_at = 0;
};

Stop_watches
add_stop_watches (const Follow_wait *w, std::vector<pollfd> *fds)
{
  Stop_watches at;
  at.out_at = fds->size ();
  if (w->watch_stdout)
    fds->push_back ({STDOUT_FILENO, 0, 0});
  at.pid_at = fds->size ();
  add_pidfds (w, fds);
  return at;
}

// After a poll that returned n: a reader of standard output that went ends
// the run, the end of a watched process the pause (true).
bool
stop_watch_fired (Follow_wait *w, const std::vector<pollfd> &fds, int n,
                  Stop_watches at)
{
  if (n <= 0)
    return false;
  if (w->watch_stdout && reader_gone (fds[at.out_at].revents))
    output_reader_gone ();
  return take_process_ends (w, fds, at.pid_at);
}

// Wait until end for reports, the end of the watched process or the loss
// of standard output's reader; *reported: the reports ended the wait (and
// were read).  Whether the pause goes on; otherwise *wake says how it
// ends.
bool
wait_for_reports (Follow_wait *w, timespec end, timespec now, bool *reported,
                  Wake *wake)
{
  timespec left = timespec_time_left (end, now);
  std::vector<pollfd> &fds = w->poll_fds;
  fds.clear ();
  fds.push_back ({w->inotify_fd, POLLIN, 0});
  const Stop_watches at = add_stop_watches (w, &fds);
  *reported = false;
  const int n = poll_for (fds.data (), fds.size (), &left);
  if ((n < 0 && errno != EINTR)
      || (n > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))))
    {
      *wake = give_up_events (w);
      return false;
    }
  if (stop_watch_fired (w, fds, n, at))
    {
      *wake = Wake::process_check;
      return false;
    }
  *reported = n > 0 && fds[0].revents != 0;
  if (*reported)
    read_events (w);
  return true;
}

// The hold-off of a busy file: up to w->hold_off_pause (never beyond end),
// the reports gather unheard, while a reader of standard output that goes
// and the end of the watched process are still noticed at once.  Then
// whatever came is read, and holding off goes on only if something did.
// Whether the pause goes on; otherwise *wake says how it ends.
bool
hold_off (Follow_wait *w, timespec end, timespec now, Wake *wake)
{
  timespec left = timespec_time_left (
      earlier_of (end, timespec_add_saturating (
                           now, dtotimespec (w->hold_off_pause))),
      now);
  std::vector<pollfd> &fds = w->poll_fds;
  fds.clear ();
  const Stop_watches at = add_stop_watches (w, &fds);
  const int n = poll_for (fds.data (), fds.size (), &left);
  if (n < 0 && errno != EINTR)
    {
      *wake = give_up_events (w);
      return false;
    }
  if (stop_watch_fired (w, fds, n, at))
    {
      *wake = Wake::process_check;
      return false;
    }
  w->holding_off = read_events (w);
  if (w->hold_offs_left > 0)
    w->hold_offs_left--;
  w->hold_off_pause = w->table.named.empty ()
                          ? std::min (w->hold_off_pause * 2, max_hold_off)
                          : hold_off_length;
  return true;
}

// While holding off: now and then, a short wait whether reports still
// come close together; holding off ends when none comes.  Whether the
// pause goes on; otherwise *wake says how it ends.
bool
look_whether_busy (Follow_wait *w, timespec end, timespec *now, Wake *wake)
{
  if (w->hold_offs_left > 0)
    return true;
  bool reported;
  const timespec look_end = earlier_of (
      end, timespec_add_saturating (*now, dtotimespec (busy_look)));
  if (!wait_for_reports (w, look_end, *now, &reported, wake))
    return false;
  w->holding_off = reported;
  w->hold_offs_left = hold_offs_between_looks;
  if (!now_or_give_up (w, now))
    {
      *wake = plain_sleep (w);
      return false;
    }
  return true;
}

// The event mode's pause.
Wake
await_change (Follow_wait *w, const File_spec *f)
{
  timespec now;
  if (!now_or_give_up (w, &now))
    return plain_sleep (w);
  Wake wake;
  if (change_at_hand (w, now, &wake))
    return wake;
  // While an ended process may still wait for its parent, the pause ends
  // in time to look at it again.
  timespec deadline = next_full_pass (w);
  // A line held back that is due before then ends the pause in time, and
  // not before: its record's turn lets it go.
  const bool release = !timespec_is_zero (w->release_at)
                       && timespec_earlier (w->release_at, deadline);
  if (release)
    deadline = w->release_at;
  bool look_at_pid = false;
  if (any_process_ended (w))
    {
      const timespec soon = timespec_add_saturating (now, pause_length (w));
      look_at_pid = timespec_earlier (soon, deadline);
      if (look_at_pid)
        deadline = soon;
    }
  for (;;)
    {
      if (timespec_is_zero (timespec_time_left (deadline, now)))
        return look_at_pid ? Wake::process_check
               : release   ? Wake::turns
                           : Wake::full_pass;
      // A directory still missing ends the pause when it is to be tried,
      // a grace when it ends.
      const timespec end = until_grace_ends (
          w, !w->table.rewatch.empty ()
                     && timespec_earlier (w->rewatch_at, deadline)
                 ? w->rewatch_at
                 : deadline);
      bool reported = false;
      const bool held = w->holding_off;
      if (held)
        {
          if (!look_whether_busy (w, end, &now, &wake))
            return wake;
          if (w->holding_off && !hold_off (w, end, now, &wake))
            return wake;
          reported = w->holding_off;
        }
      else if (!wait_for_reports (w, end, now, &reported, &wake))
        return wake;
      if (!now_or_give_up (w, &now))
        return plain_sleep (w);
      // Reports that name no followed record (a busy directory) count too.
      if (reported && !held)
        note_wake_up (w, now);
      // A directory that went is watched again at once, one still missing
      // when its pause is over.
      if (w->inotify_fd >= 0 && !w->table.rewatch.empty ()
          && (reported || !timespec_earlier (now, w->rewatch_at)))
        if (!renew_directory_watches (w, f))
          stop_events (w);
      if (w->inotify_fd < 0)
        return give_up_events (w);
      if (change_at_hand (w, now, &wake))
        return wake;
    }
}

}  // namespace

Follow_wait::~Follow_wait () { stop_events (this); }

void
start_follow_wait (Follow_wait *w, const File_spec *f, std::size_t n_files,
                   double interval, bool blocking)
{
  w->interval = interval;
  w->rewatch_pause = first_rewatch_pause;
  for (const pid_t p : pid)
    w->processes.push_back ({p, -1, false});
  struct stat st;
  w->watch_stdout = fstat (STDOUT_FILENO, &st) == 0
                    && (S_ISFIFO (st.st_mode) || S_ISSOCK (st.st_mode));
  // A zero interval polls without pausing; there is nothing to shorten.
  if (blocking || disable_inotify || timespec_is_zero (dtotimespec (interval)))
    return;
  const int fd = open_change_reports ();
  if (fd < 0)
    return;
  w->inotify_fd = move_out_of_the_way (fd);
  if (w->inotify_fd < 0)
    return;
  reset_watch_table (&w->table, n_files);
  for (std::size_t i = 0; i < n_files; i++)
    if (!watch_file (w, &f[i], i) || !keep_directory_watch (w, &f[i], i)
        || !watch_link_directory (w, &f[i], i))
      {
        stop_events (w);
        return;
      }
  // The first pass is a full one, after every watch was set.
  w->table.full_pass_due = true;
  for (Watched_process &p : w->processes)
    p.fd = open_pidfd (p.pid);
}

void
process_died (Follow_wait *w, std::size_t k)
{
  assert (k < w->processes.size () && w->processes[k].fd < 0);
  w->processes[k] = w->processes.back ();
  w->processes.pop_back ();
}

bool
waiting_for_events (const Follow_wait *w)
{
  return w->inotify_fd >= 0;
}

void
begin_full_pass (Follow_wait *w, const File_spec *f)
{
  if (w->inotify_fd < 0)
    return;
  read_events (w);
  if (w->inotify_fd < 0)
    return;
  check_directories (w);
  if (!renew_directory_watches (w, f))
    {
      stop_events (w);
      return;
    }
  forget_named (&w->table);
}

void
end_full_pass (Follow_wait *w)
{
#ifdef LORP_CHECK_INVARIANTS
  assert (valid (&w->table));
#endif
  if (w->inotify_fd >= 0)
    (void)now_or_give_up (w, &w->last_full_pass);
}

void
update_record_watch (Follow_wait *w, const File_spec *f,
                     const std::vector<Retired_file> &retired, std::size_t i,
                     bool full_pass)
{
  if (w->inotify_fd < 0)
    return;
  const File_spec *s = &f[i];
  const Record_watch &r = w->table.records[i];
  const int fd = s->ignore ? -1 : s->fd;
  bool ok = watch_new_retired (w, retired, i);
  if (ok
      && (fd != r.watched_fd
          || (fd >= 0 && (r.dev != s->dev || r.ino != s->ino))))
    {
      cancel_grace (&w->table, i);
      remove_kernel_watch (w, drop_file_watch (&w->table, i));
      ok = watch_file (w, s, i);
      if (ok && fd >= 0)
        {
          name_record (&w->table, i);
          ok = watch_link_directory (w, s, i);
        }
    }
  else if (full_pass && fd >= 0 && r.file_wd < 0)
    {
      // Refused before (EACCES and the like): the file may allow it now.
      ok = watch_file (w, s, i);
      if (ok && w->table.records[i].file_wd >= 0)
        name_record (&w->table, i);
    }
  // A link that could not be followed: its next turn came from a report
  // on it or its target's directory, or from a full pass.
  if (ok && w->table.records[i].link_unresolved)
    ok = watch_link_directory (w, s, i);
  if (ok)
    unwatch_closed_retired (w, retired, i);
  if (!ok || !keep_directory_watch (w, s, i))
    stop_events (w);
}

void
name_left (Follow_wait *w, std::size_t i)
{
  if (w->inotify_fd >= 0)
    begin_grace (&w->table, i, grace_end (w));
}

bool
in_grace (const Follow_wait *w, std::size_t i)
{
  return w->inotify_fd >= 0 && w->table.in_grace[i];
}

bool
take_look_up_due (Follow_wait *w)
{
  const bool due = w->table.look_up_due;
  w->table.look_up_due = false;
  return due;
}

Wake
pause_until_change (Follow_wait *w, const File_spec *f)
{
  assert (w->inotify_fd >= 0 || w->table.records.empty ());
  if (w->inotify_fd < 0)
    return plain_sleep (w);
  return await_change (w, f);
}

void
take_turns (Follow_wait *w, std::vector<Turn> *turns)
{
  take_turns (&w->table, turns);
  assert (valid_turns (&w->table, *turns));
#ifdef LORP_CHECK_INVARIANTS
  assert (valid (&w->table));
#endif
}

}  // namespace lorp
