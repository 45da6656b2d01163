// Copying what a followed file gained under its record's header; while
// the record has retired files, each file's unfinished line is held back
// so that output switches between files only at a line's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

#include "src/file_spec.hpp"

namespace lorp {

// While a record has retired files, its copies hold back each file's
// unfinished line; one that has waited an interval by now (the time of
// the round, monotonic clock) goes out as it is.
struct Line_hold
{
  timespec now;
  timespec interval;
};

// Where a copy's output goes: under record i's header, which is written
// first unless output came from that record last (*last, which follows).
struct Output_to
{
  std::size_t i;
  std::size_t *last;
  const char *name;
};

// One open file of a record, as a copy moves it on: its descriptor, where
// it stands, what was shown of it, and the line it holds back.
struct Open_file
{
  int fd;
  off_t *offset;
  off_t *size;
  Unfinished_line *unfinished;
};

// Whether the held line u has waited the interval of hold by its time.
[[nodiscard]] bool waited_enough (const Unfinished_line &u,
                                  const Line_hold *hold);

// Whether the line held back has to go out now: the copy no longer holds
// (hold null), the file is to be closed, or it has waited long enough.
[[nodiscard]] bool release_due (const Unfinished_line &u,
                                const Line_hold *hold, bool closing);

// When the held line u is due to go out, if that is before *first (or
// *first is zero): *first becomes that time.
void take_earlier_release (const Unfinished_line &u, timespec interval,
                           timespec *first);

[[nodiscard]] bool same_mtime (timespec a, timespec b);

// Whether a file shown up to size, with that mode and time at the last
// look, looks the same now.
[[nodiscard]] bool unchanged (mode_t mode, off_t size, timespec mtime,
                              const struct stat *stats);

// Account for bytes_read more bytes read through a descriptor that stood
// at *offset (stats: the file's fresh status, or null for a blocking
// read).
void account_read (off_t *offset, off_t *size, std::uintmax_t bytes_read,
                   const struct stat *stats);

// Output moves to record to.i: its header, when headers are shown.
void switch_output_to (Output_to to);

// Copy what the open file gained since its last copy (stats: its fresh
// status).  With hold, a regular file shows only whole lines, and its
// unfinished line waits; output moves to the record only for what is
// written.  The bytes written.
std::uintmax_t copy_open_file (Open_file file, const struct stat *stats,
                               const Line_hold *hold, Output_to to);

}  // namespace lorp
