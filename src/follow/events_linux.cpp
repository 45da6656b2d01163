// The kernel's reports on Linux: inotify for files and directories, a
// pidfd for the end of a process, ppoll for the pause.

// glibc 2.36's fortified ppoll (bits/poll2.h) calls the entry point for a
// 32-bit time_t even where time_t has 64 bits (_TIME_BITS=64 on i386), so
// a timeout below a second reads as zero and every pause spins.  The few
// calls of this file gain nothing from fortification.
#undef _FORTIFY_SOURCE

#include "src/follow/events.hpp"

#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/safe_read.hpp"

namespace lorp {

namespace {

// Everything that a pass would notice about a followed file: growth,
// truncation, a new mode or time, and its leaving the name (by rename, or
// by removal, which changes the link count).
constexpr std::uint32_t file_events
    = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// A file that takes a followed name, or leaves it: a record closed because
// its name could not be opened learns at once that the name is gone, as a
// pass over it would.  And the directory's own move or removal, after
// which its names lie elsewhere and the watch has to be set again.
constexpr std::uint32_t dir_events = IN_CREATE | IN_MOVED_TO | IN_DELETE
                                     | IN_MOVED_FROM | IN_MOVE_SELF
                                     | IN_DELETE_SELF | IN_ONLYDIR;

// A directory above a name: the kernel sends these for no other entry, so
// a busy ancestor costs nothing.
constexpr std::uint32_t ancestor_events
    = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

std::uint32_t
mask_of (Watch_kind kind)
{
  switch (kind)
    {
    case Watch_kind::file:
      return file_events;
    case Watch_kind::directory:
      return dir_events;
    case Watch_kind::ancestor:
      return ancestor_events | IN_MASK_ADD;
    case Watch_kind::ancestor_only:
      return ancestor_events;
    }
  return dir_events;
}

static_assert (alignof (inotify_event) <= change_report_alignment);

// File systems whose changes inotify does not see, by the f_type that
// statfs gives: those written by other hosts, whose writes never pass
// through this kernel, and those whose files are made up at each read.
struct Unreported_fs
{
  unsigned long magic;
  const char *name;
};

constexpr Unreported_fs unreported_file_systems[] = {
  {0x6969, "NFS"},
  {0x517B, "SMB"},
  {0xFF534D42, "CIFS"},
  {0xFE534D42, "SMB2"},
  {0x65735546, "FUSE"},
  {0x01021997, "9p"},
  {0x5346414F, "AFS"},
  {0x6B414653, "AFS"},
  {0x00C36400, "Ceph"},
  {0x0BD00BD0, "Lustre"},
  {0x01161970, "GFS2"},
  {0x7461636F, "OCFS2"},
  {0x47504653, "GPFS"},
  {0x73757245, "Coda"},
  {0x9FA0, "procfs"},
  {0x62656572, "sysfs"},
  {0x64626720, "debugfs"},
  {0x74726163, "tracefs"},
};

// The name of a file system of the table, or null.
const char *
unreported_fs_name (unsigned long magic)
{
  for (const Unreported_fs &u : unreported_file_systems)
    if (u.magic == magic)
      return u.name;
  return nullptr;
}

}  // namespace

int
open_change_reports ()
{
  return inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
}

int
add_change_watch (int reports_fd, const char *path, Watch_kind kind)
{
  return inotify_add_watch (reports_fd, path, mask_of (kind));
}

void
remove_change_watch (int reports_fd, int wd)
{
  inotify_rm_watch (reports_fd, wd);
}

std::size_t
read_change_reports (int reports_fd, char *buf, std::size_t n)
{
  return safe_read (reports_fd, buf, n);
}

bool
make_change_reports_blocking (int reports_fd)
{
  const int flags = fcntl (reports_fd, F_GETFL);
  return flags >= 0 && fcntl (reports_fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool
change_reports_waiting (int reports_fd)
{
  pollfd fd = {reports_fd, POLLIN, 0};
  return poll (&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

std::size_t
wait_for_change_reports (int reports_fd, char *buf, std::size_t n)
{
  return safe_read (reports_fd, buf, n);
}

std::size_t
longest_change_report ()
{
  return sizeof (inotify_event) + NAME_MAX + 1;
}

bool
next_change_report (const char *buf, std::size_t n, std::size_t *offset,
                    Change_report *report)
{
  if (*offset >= n)
    return false;
  // The kernel sets no other bits, and a report never runs past what one
  // read gave: anything else is garbled (an emulator that converts the
  // reports only on the descriptor it opened itself), and no report of
  // that read can be trusted.
  constexpr std::uint32_t reported_bits = IN_ALL_EVENTS | IN_UNMOUNT
                                          | IN_Q_OVERFLOW | IN_IGNORED
                                          | IN_ISDIR;
  const auto *ev = reinterpret_cast<const inotify_event *> (buf + *offset);
  const std::size_t left = n - *offset;
  *report = {};
  if (left < sizeof *ev || ev->len > left - sizeof *ev
      || (ev->mask & ~reported_bits) != 0)
    {
      *offset = n;
      report->garbled = true;
      return true;
    }
  *offset += sizeof *ev + ev->len;
  report->wd = ev->wd;
  report->overflow = (ev->mask & IN_Q_OVERFLOW) != 0;
  report->watch_removed = (ev->mask & IN_IGNORED) != 0;
  report->self = (ev->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB)) != 0;
  report->arrived = (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  report->moved = (ev->mask & IN_MOVE_SELF) != 0;
  report->left = (ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
  // Only directory watches name a file; the name is padded with nulls.
  report->name
      = ev->len == 0 ? std::string_view () : std::string_view (ev->name);
  return true;
}

bool
change_reports_reach (int fd, const char *path, const char **fs_name)
{
  struct statfs st;
  const int r = fd >= 0 ? fstatfs (fd, &st) : statfs (path, &st);
  // f_type is signed on some architectures: compare its low 32 bits.
  *fs_name = r == 0 ? unreported_fs_name (static_cast<unsigned long> (
                 static_cast<std::uint32_t> (st.f_type)))
                    : nullptr;
  return *fs_name == nullptr;
}

int
open_process_watch (pid_t p)
{
#ifdef SYS_pidfd_open
  const long fd = syscall (SYS_pidfd_open, p, 0);
  return fd < 0 ? -1 : static_cast<int> (fd);
#else
  (void)p;
  return -1;
#endif
}

int
poll_for (pollfd *fds, nfds_t n, const timespec *left)
{
  return ppoll (fds, n, left, nullptr);
}

bool
monotonic_now (timespec *now)
{
  return clock_gettime (CLOCK_MONOTONIC, now) == 0;
}

}  // namespace lorp
