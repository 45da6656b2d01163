// The kernel's reports that the follow loop waits for: changes to files
// and directories (inotify) and the end of a process (pidfd).  A build
// without the Linux-only calls has none of them: every call fails, as on a
// kernel without them, and the loop takes its plain sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <sys/types.h>

namespace lorp {

// What a watch reports.
enum class Watch_kind
{
  // Growth, truncation, a new mode or time, and the file's leaving its
  // name (by rename, or by removal, which changes the link count).
  file,
  // A file that takes a name in the directory, or leaves it; the
  // directory's own move or removal.
  directory,
  // A directory above a followed name: its own move or removal only, and
  // whatever it is watched for already as the directory of another name.
  ancestor,
  // The same, and nothing more: what it was watched for besides is given
  // up.
  ancestor_only,
};

// One report, as read from the descriptor of open_change_reports.
struct Change_report
{
  int wd = -1;
  // Reports were lost: everything has to be looked at.
  bool overflow = false;
  // The bytes read are no report: none of them can be trusted.
  bool garbled = false;
  // The kernel removed the watch (its file is gone, or its file system).
  bool watch_removed = false;
  // The watched file or directory itself moved, was removed or (a file)
  // changed its attributes.
  bool self = false;
  // A file took the name in the watched directory (created or moved
  // there), or the watched file itself moved away.
  bool arrived = false;
  bool moved = false;
  // A file left the name in the watched directory (removed, or moved
  // away).
  bool left = false;
  // The name in the watched directory; empty for a watch on a file.
  std::string_view name;
};

// The alignment that a buffer of reports needs.
inline constexpr std::size_t change_report_alignment
    = alignof (std::max_align_t);

// A nonblocking, close-on-exec descriptor that the reports are read from;
// -1 with errno set when there is none.
[[nodiscard]] int open_change_reports ();

// A watch of path for what kind names: its number, or -1 with errno set.
[[nodiscard]] int add_change_watch (int reports_fd, const char *path,
                                    Watch_kind kind);
// Remove watch wd; one that the kernel already removed is no error.
void remove_change_watch (int reports_fd, int wd);

// Read reports from reports_fd into buf, n bytes at most, as safe_read
// does: the bytes read, 0 at the end, or SAFE_READ_FAILED with errno set
// (EAGAIN: none has come).
[[nodiscard]] std::size_t read_change_reports (int reports_fd, char *buf,
                                               std::size_t n);

// From now on reads of reports_fd wait until reports come; false with
// errno set when the descriptor keeps failing at once instead.
[[nodiscard]] bool make_change_reports_blocking (int reports_fd);
// Whether reports wait to be read (a poll that does not wait).
[[nodiscard]] bool change_reports_waiting (int reports_fd);
// On a descriptor that make_change_reports_blocking made blocking: wait
// until reports come and read them, as read_change_reports does.  The
// wait of a pause that has nothing else to wait for, in one call.
[[nodiscard]] std::size_t wait_for_change_reports (int reports_fd, char *buf,
                                                   std::size_t n);

// The length of the longest report: a read that left this much room in
// its buffer has emptied the queue.
[[nodiscard]] std::size_t longest_change_report ();

// The report at *offset among the n bytes of buf that one read gave, and
// *offset moved past it; false when none is left.
[[nodiscard]] bool next_change_report (const char *buf, std::size_t n,
                                       std::size_t *offset,
                                       Change_report *report);

// Whether the kernel reports changes to the file or directory behind fd
// (or at path, when fd is -1).  Not on a file system that other hosts
// write (NFS, SMB, FUSE ...) or whose files the kernel makes up as they
// are read (procfs, sysfs ...): false, with *fs_name the file system's
// name for messages, and such a file has to be looked at in passes.  A
// file system that cannot be asked counts as reported.
[[nodiscard]] bool change_reports_reach (int fd, const char *path,
                                         const char **fs_name);

// A descriptor that becomes readable when process p ends, or -1.
[[nodiscard]] int open_process_watch (pid_t p);

// Wait until one of the descriptors is ready or the time left has passed,
// as poll does, to the nanosecond where the system can.
[[nodiscard]] int poll_for (pollfd *fds, nfds_t n, const timespec *left);

// The monotonic clock, which every deadline of the pause is measured on;
// false with errno set where it cannot be read.
[[nodiscard]] bool monotonic_now (timespec *now);

}  // namespace lorp
