#include "src/follow/copy.hpp"

#include <algorithm>

#include "lib/timespec.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

bool
waited_enough (const Unfinished_line &u, const Line_hold *hold)
{
  return u.n_bytes != 0
         && !timespec_earlier (
             hold->now, timespec_add_saturating (u.since, hold->interval));
}

// Whether the line held back has to go out now: the copy no longer holds
// (hold null), the file is to be closed, or it has waited long enough.
bool
release_due (const Unfinished_line &u, const Line_hold *hold, bool closing)
{
  return u.n_bytes != 0 && (!hold || closing || waited_enough (u, hold));
}

bool
same_mtime (timespec a, timespec b)
{
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void
take_earlier_release (const Unfinished_line &u, timespec interval,
                      timespec *first)
{
  const timespec due = timespec_add_saturating (u.since, interval);
  if (u.n_bytes != 0
      && (timespec_is_zero (*first) || timespec_earlier (due, *first)))
    *first = due;
}

// Whether a file shown up to size, with that mode and time at the last
// look, looks the same now.
bool
unchanged (mode_t mode, off_t size, timespec mtime, const struct stat *stats)
{
  return mode == stats->st_mode
         && (!S_ISREG (stats->st_mode) || size == stats->st_size)
         && same_mtime (mtime, get_stat_mtime (stats));
}

// Account for bytes_read more bytes read through a descriptor that stood
// at *offset.  The descriptor may stand beyond the end of the file (a
// start offset past it): count as shown only what the file holds, so that
// an untouched file stays unchanged and the next growth is neither a false
// truncation nor shown from too early.  A copy that read something stopped
// at the end of the file, so its offset is a size the file really had.
void
account_read (off_t *offset, off_t *size, std::uintmax_t bytes_read,
              const struct stat *stats)
{
  *offset += bytes_read;
  if (stats && S_ISREG (stats->st_mode))
    *size = bytes_read != 0 ? *offset : std::min (*offset, stats->st_size);
  else
    *size += bytes_read;
}

// Output moves to record i: its header, when headers are shown.
void
switch_output_to (Output_to to)
{
  if (to.i == *to.last)
    return;
  if (print_headers)
    write_header (to.name);
  *to.last = to.i;
}

// Copy what the open file gained since its last copy (stats: its fresh
// status).  With hold, a regular file shows only whole lines, and its
// unfinished line waits; output moves to the record only for what is
// written.  A pipe is copied as it comes: a writer's line of up to
// PIPE_BUF bytes reaches it in one piece anyway.  The bytes written.
std::uintmax_t
copy_open_file (Open_file file, const struct stat *stats,
                const Line_hold *hold, Output_to to)
{
  const bool regular = S_ISREG (stats->st_mode);
  if (!hold || !regular || waited_enough (*file.unfinished, hold))
    {
      switch_output_to (to);
      // A regular file holds no more than a short read found; a pipe may.
      const std::uintmax_t n = dump_follow_copy (
          to.name, file.fd, DUMP_TO_END,
          regular ? Read_until::short_read : Read_until::end);
      account_read (file.offset, file.size, n, stats);
      *file.unfinished = {};
      return n;
    }
  const off_t shown = *file.size;
  off_t n_held = 0;
  const char *header = to.i != *to.last && print_headers ? to.name : nullptr;
  const std::uintmax_t n
      = dump_follow_lines (to.name, file.fd, line_delimiter, header, &n_held);
  if (n != 0)
    *to.last = to.i;
  account_read (file.offset, file.size, n, stats);
  Unfinished_line *u = file.unfinished;
  // A line held since an earlier copy keeps its time; another one starts
  // to wait now.
  if (n_held == 0)
    *u = {};
  else if (u->n_bytes == 0 || *file.size != shown)
    *u = {n_held, hold->now};
  else
    u->n_bytes = n_held;
  return n;
}

}  // namespace lorp
