// The per-operand record that the output engine fills and hands to the
// follow engine, and the small operations on it that both use.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

namespace lorp {

// The unfinished line that a followed regular file holds back while its
// record reads more than one file, so that output switches between them
// only at a line delimiter: the bytes beyond the last delimiter shown,
// read once and given back (the descriptor stands before them), and since
// when (monotonic clock).  n_bytes is 0 while none is held.
struct Unfinished_line
{
  off_t n_bytes = 0;
  timespec since = {0, 0};
};

struct File_spec
{
  // The operand as written on the command line; "-" is standard input.
  const char *name = nullptr;
  // Bytes of the input dealt with so far (shown or skipped).
  off_t size = 0;
  // Where the descriptor stands: size, except while a start offset beyond
  // the end of a regular file is still ahead of what the file holds.
  // Kept here so that no turn has to ask the kernel.
  off_t offset = 0;
  timespec mtime = {0, 0};
  // When a turn read what the file gained without asking its status, the
  // time just after that read (real-time clock), until the next status
  // query; zero otherwise.  mtime is older than that write meanwhile.
  timespec read_at = {0, 0};
  dev_t dev = 0;
  ino_t ino = 0;
  // A record never recorded open counts as a regular file, so that a run
  // whose only operand is missing polls instead of blocking.
  mode_t mode = S_IFREG;
  bool ignore = false;
  bool remote = false;
  bool lorpable = true;
  int fd = -1;
  // 0 while open; otherwise the errno that closed it, or -1.
  int errnum = -1;
  // While the name cannot be opened for another reason than its absence
  // (permission taken away), the descriptor of the file it led to: held
  // but never read, so that the file keeps its identity (its inode cannot
  // be reused) and is known again when the name opens.  -1 when none is
  // held; only ever held while fd is -1.
  int held_fd = -1;
  // 1 blocking, 0 nonblocking, -1 undetermined (inherited standard input).
  int blocking = -1;
  std::uintmax_t n_unchanged_stats = 0;
  Unfinished_line unfinished;
  // Lines or bytes (as count_lines says) that a start offset (+K) still
  // has to skip because the input ended before it: skipped in what the
  // file gains before anything of it is shown.  Dropped when the file is
  // truncated or another file is recorded.
  std::uintmax_t n_units_to_skip = 0;
  // lorp_file printed this operand's header: the follow loop starts counting
  // "the file shown last" from the last such record, so that data of a file
  // whose header never appeared is not shown under another file's header.
  bool header_printed = false;
};

// The operand names standard input ("-").
[[nodiscard]] bool is_stdin (const char *name);
// The operand's name as messages and headers show it.
[[nodiscard]] const char *pretty_name (const File_spec *f);

// The record owns fd now, open on the file of status st, with size bytes
// of it dealt with and blocking as the descriptor's mode (1, 0, or -1 for
// undetermined); what belonged to its previous file (its held line, a
// start offset still to skip, the unchanged count, being given up) is
// dropped.
void record_open_fd (File_spec *f, int fd, off_t size, const struct stat *st,
                     int blocking);
// Close fd, telling of a failure under filename and going on; -1 and
// descriptor 0 (standard input, which the run may read again) are left
// alone.
void close_fd (int fd, const char *filename);
// The invariants that tie a record's fields together.
[[nodiscard]] bool valid_file_spec (const File_spec *f);
// The file's modification time from its status.
timespec get_stat_mtime (const struct stat *st);

// File types that can be followed: regular file, FIFO, socket, character
// device.
[[nodiscard]] bool followable_type (mode_t mode);
// Character devices and sockets: what arrives there changes neither the
// file's status nor anything that the kernel reports.
[[nodiscard]] bool input_device_type (mode_t mode);

}  // namespace lorp
