/*
 * Replaces the kernel's change reports, process ends and clock with one script in memory, which a
 * test fills and the code under test drains. Reports go from queue_report into a queue;
 * read_change_reports and wait_for_change_reports pack them through read_queued into the caller's
 * buffer, and next_change_report unpacks them again. The pipes carry no report data: their bytes
 * only make descriptors readable, so that poll_for can ask the real poll. All state is in the
 * global script, so a test calls reset_scripted_events before it relies on the clock or the
 * counts.
 */
#include "tests/support/scripted_events.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "lib/safe_read.hpp"
#include "lib/timespec.hpp"

namespace {

using lorp::Change_report;

// The name that read_queued packs is the string kept here; report.name is not looked at.
struct Queued
{
  Change_report report;
  std::string name;
};

// A report as read() hands it over: the header, then the name and its
// terminating null, padded to the header's alignment.
struct Packed
{
  int wd;
  unsigned flags;
  std::size_t len;
};

// read_queued sets these bits and next_change_report tests them, so a change has to be made in
// both. A report with self and moved set has flags 4 + 16 = 20.
enum : unsigned
{
  overflow_flag = 1,
  removed_flag = 2,
  self_flag = 4,
  arrived_flag = 8,
  moved_flag = 16,
  left_flag = 32,
};

struct Watch
{
  dev_t dev;
  ino_t ino;
};

struct Script
{
  // Moves only through set_clock, poll_for, a wait_for_change_reports that finds nothing, and the
  // reset; time stands still between them.
  timespec now = {1000, 0};
  std::size_t quiet_waits = 0;
  std::size_t waits_in_read = 0;
  std::size_t reads = 0;
  bool blocking = false;
  std::deque<Queued> queue;
  // The reports' pipe: readable while reports are queued.
  int reports_writer = -1;
  std::map<int, Watch> watches;
  // Only the reset puts this back to 1. open_change_reports forgets the watches but not this
  // number, so a watch from an earlier descriptor is not confused with a new one.
  int next_wd = 1;
  // Per process, the writing end of the pipe that stands for its pidfd.
  std::map<pid_t, int> processes;
  // What lies under this directory counts as on NFS.
  std::string remote_dir;
};

Script script;

void
close_if_open (int *fd)
{
  if (*fd >= 0)
    close (*fd);
  *fd = -1;
}

// The reports' pipe holds one byte exactly while reports are queued.
void
signal_reports (int reading_end)
{
  char c;
  // queue_report has no reading end to pass and adds a byte for each report, so the drain takes
  // however many have gathered. It ends because the pipe is nonblocking: read fails once the pipe
  // is empty.
  if (reading_end >= 0)
    while (read (reading_end, &c, 1) == 1)
      continue;
  // Reports that did not fit in the reader's buffer are still queued, so a byte goes back in and
  // the next poll finds the descriptor ready.
  if (!script.queue.empty () && script.reports_writer >= 0)
    (void)!write (script.reports_writer, "r", 1);
}

// Rounds up to a multiple of the alignment. Where Packed takes 16 bytes and aligns to 8, a name of
// 4 letters needs 16 + 4 + 1 = 21 bytes and takes 24.
std::size_t
packed_length (std::size_t name_len)
{
  const std::size_t n = sizeof (Packed) + name_len + 1;
  const std::size_t a = alignof (Packed);
  return (n + a - 1) / a * a;
}

}  // namespace

namespace lorp_test {

void
reset_scripted_events ()
{
  // The script holds plain descriptor numbers, so the writing ends have to be closed before the
  // assignment below forgets them.
  close_if_open (&script.reports_writer);
  for (auto &[p, fd] : script.processes)
    close_if_open (&fd);
  script = Script ();
}

void
set_clock (timespec now)
{
  script.now = now;
}

timespec
clock_now ()
{
  return script.now;
}

std::size_t
quiet_waits ()
{
  return script.quiet_waits;
}

std::size_t
waits_in_read ()
{
  return script.waits_in_read;
}

std::size_t
report_reads ()
{
  return script.reads;
}

bool
reports_block ()
{
  return script.blocking;
}

// Has to come after open_change_reports, which empties the queue.
void
queue_report (const Change_report &report, const std::string &name)
{
  script.queue.push_back ({report, name});
  signal_reports (-1);
}

int
watch_of (const std::string &path)
{
  struct stat st;
  if (stat (path.c_str (), &st) != 0)
    return -1;
  // Device and inode decide, not the name: a watched file that was renamed is found under its new
  // name, and another file put in its place is not.
  for (const auto &[wd, w] : script.watches)
    if (w.dev == st.st_dev && w.ino == st.st_ino)
      return wd;
  return -1;
}

std::size_t
n_watches ()
{
  return script.watches.size ();
}

void
make_remote (const std::string &dir)
{
  // The slash makes the prefix end with a component: after make_remote ("/t/a"), "/t/a/f" is
  // remote and "/t/ab" is not. change_reports_reach adds a slash to what it compares, so "/t/a"
  // itself matches too.
  script.remote_dir = dir + "/";
}

// An end told before open_process_watch is lost, since there is no pipe to write to yet.
void
end_process (pid_t p)
{
  const auto it = script.processes.find (p);
  if (it != script.processes.end () && it->second >= 0)
    (void)!write (it->second, "x", 1);
}

}  // namespace lorp_test

namespace lorp {

// The caller owns the reading end returned; the script keeps the writing end. Opening again starts
// with no reports or watches, but the clock and the counts go on.
int
open_change_reports ()
{
  int fds[2];
  if (pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
    return -1;
  close_if_open (&script.reports_writer);
  script.queue.clear ();
  script.watches.clear ();
  script.blocking = false;
  script.reports_writer = fds[1];
  return fds[0];
}

int
add_change_watch (int, const char *path, Watch_kind kind)
{
  struct stat st;
  if (stat (path, &st) != 0)
    return -1;
  if (kind != Watch_kind::file && !S_ISDIR (st.st_mode))
    {
      errno = ENOTDIR;
      return -1;
    }
  // A second watch on the same file or directory gets the first one's number, so a single
  // remove_change_watch ends both.
  for (const auto &[wd, w] : script.watches)
    if (w.dev == st.st_dev && w.ino == st.st_ino)
      return wd;
  const int wd = script.next_wd++;
  script.watches[wd] = {st.st_dev, st.st_ino};
  return wd;
}

void
remove_change_watch (int, int wd)
{
  script.watches.erase (wd);
}

// The queued reports that fit in n bytes, as the kernel packs them.
static std::size_t read_queued (int reports_fd, char *buf, std::size_t n);

std::size_t
read_change_reports (int reports_fd, char *buf, std::size_t n)
{
  if (script.blocking && script.queue.empty ())
    {
      std::fprintf (stderr, "a read of the reports would hang: none is "
                            "queued and the descriptor blocks\n");
      std::abort ();
    }
  // Counts a read that finds nothing as well. wait_for_change_reports calls read_queued directly
  // and so leaves this count alone.
  script.reads++;
  return read_queued (reports_fd, buf, n);
}

static std::size_t
read_queued (int reports_fd, char *buf, std::size_t n)
{
  std::size_t used = 0;
  while (!script.queue.empty ())
    {
      const Queued &q = script.queue.front ();
      const std::size_t len = packed_length (q.name.size ());
      // A report is handed over whole or not at all: with n = 40 and two reports of 24 bytes, the
      // second stays queued for the next read.
      if (used + len > n)
        break;
      const Change_report &r = q.report;
      Packed p = {r.wd,
                  (r.overflow ? overflow_flag : 0u)
                      | (r.watch_removed ? removed_flag : 0u)
                      | (r.self ? self_flag : 0u)
                      | (r.arrived ? arrived_flag : 0u)
                      | (r.moved ? moved_flag : 0u)
                      | (r.left ? left_flag : 0u),
                  q.name.size ()};
      // The zeros give the name its terminating null and fill the padding; len in the header
      // counts neither.
      std::memset (buf + used, 0, len);
      std::memcpy (buf + used, &p, sizeof p);
      std::memcpy (buf + used + sizeof p, q.name.data (), q.name.size ());
      used += len;
      // q refers to the front element, so it can go only after its name has been copied.
      script.queue.pop_front ();
    }
  signal_reports (reports_fd);
  // Also reached when the first report is longer than n, which looks like an empty queue to the
  // caller: a buffer needs at least longest_change_report () bytes.
  if (used == 0)
    {
      errno = EAGAIN;
      return SAFE_READ_FAILED;
    }
  return used;
}

bool
make_change_reports_blocking (int)
{
  // Only the flag changes. The pipe itself stays nonblocking, which the drain in signal_reports
  // depends on.
  script.blocking = true;
  return true;
}

bool
change_reports_waiting (int)
{
  return !script.queue.empty ();
}

std::size_t
wait_for_change_reports (int reports_fd, char *buf, std::size_t n)
{
  if (!script.blocking)
    {
      std::fprintf (stderr, "a wait in read on a nonblocking descriptor\n");
      std::abort ();
    }
  if (script.queue.empty ())
    {
      script.now = {std::numeric_limits<time_t>::max (), 0};
      script.waits_in_read++;
      errno = EAGAIN;
      return SAFE_READ_FAILED;
    }
  script.waits_in_read++;
  return read_queued (reports_fd, buf, n);
}

std::size_t
longest_change_report ()
{
  return packed_length (NAME_MAX);
}

// Start with *offset at 0: each call moves it by the packed_length that read_queued used, so it
// lands on the next header or at n.
bool
next_change_report (const char *buf, std::size_t n, std::size_t *offset,
                    Change_report *report)
{
  if (*offset >= n)
    return false;
  Packed p;
  // Copied out, so that buf needs no particular alignment.
  std::memcpy (&p, buf + *offset, sizeof p);
  *report = Change_report ();
  report->wd = p.wd;
  report->overflow = (p.flags & overflow_flag) != 0;
  report->watch_removed = (p.flags & removed_flag) != 0;
  report->self = (p.flags & self_flag) != 0;
  report->arrived = (p.flags & arrived_flag) != 0;
  report->moved = (p.flags & moved_flag) != 0;
  report->left = (p.flags & left_flag) != 0;
  if (p.len != 0)
    report->name = std::string_view (buf + *offset + sizeof p, p.len);
  *offset += packed_length (p.len);
  return true;
}

bool
change_reports_reach (int fd, const char *path, const char **fs_name)
{
  std::string where = path ? path : "";
  if (fd >= 0)
    {
      char link[PATH_MAX];
      const std::string proc = "/proc/self/fd/" + std::to_string (fd);
      // readlink adds no terminating null, so its result gives the length; a failure leaves an
      // empty name.
      const ssize_t n = readlink (proc.c_str (), link, sizeof link);
      where.assign (link, n > 0 ? static_cast<std::size_t> (n) : 0);
    }
  where += "/";
  const bool remote = !script.remote_dir.empty ()
                      && where.compare (0, script.remote_dir.size (),
                                        script.remote_dir)
                             == 0;
  *fs_name = remote ? "NFS" : nullptr;
  return !remote;
}

int
open_process_watch (pid_t p)
{
  int fds[2];
  if (pipe2 (fds, O_CLOEXEC) != 0)
    return -1;
  close_if_open (&script.processes[p]);
  script.processes[p] = fds[1];
  return fds[0];
}

// What is ready now is reported at once; a wait that nothing ends takes
// no time but moves the clock to its end.
int
poll_for (pollfd *fds, nfds_t n, const timespec *left)
{
  // An error is returned like a ready descriptor, without moving the clock.
  const int ready = poll (fds, n, 0);
  if (ready != 0)
    return ready;
  // With the clock at 1000 s and 2.5 s left, the caller finds it at 1002.5 s afterwards.
  script.now = timespec_add_saturating (script.now, *left);
  script.quiet_waits++;
  return 0;
}

bool
monotonic_now (timespec *now)
{
  *now = script.now;
  return true;
}

}  // namespace lorp
