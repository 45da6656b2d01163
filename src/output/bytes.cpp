// Last bytes of an input, and skipping the first K bytes or lines.
#include "src/output/bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe_read.hpp"
#include "src/output/block.hpp"
#include "src/output/primitives.hpp"
#include "src/output/pipe.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// start_bytes and start_lines: skip n_units forwards, then write the rest
// of the block that holds the start point.  The input is not over while it
// would block, and a read error fails only this operand.
int
start_units (const char *pretty_filename, int fd, std::uintmax_t n_units,
             Unit unit, std::uintmax_t *read_pos, std::uintmax_t *n_left)
{
  const Skip_rules rules = {unit, On_empty::wait, On_error::report, false};
  const std::uintmax_t n_read
      = skip_to_start (pretty_filename, fd, &n_units, rules);
  if (n_read == SKIP_READ_FAILED)
    return 1;
  *read_pos += n_read;
  if (n_left)
    *n_left = n_units;
  return n_units == 0 ? 0 : -1;
}

// The last n_bytes of a regular file start at pos, if it holds what its
// size says: a first block shorter than wanted shows that it does not (a
// pseudo-file of /sys reports a page and holds less, or the file shrank),
// and then what it really holds is read from start_pos.
bool
last_bytes_at (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
               off_t pos, off_t start_pos, off_t end_pos,
               std::uintmax_t *read_pos)
{
  char buffer[block_size];
  const std::size_t wanted = std::min<std::uintmax_t> (n_bytes, block_size);
  const std::size_t got = read_waiting (fd, buffer, wanted);
  if (got == SAFE_READ_FAILED)
    read_error (EXIT_FAILURE, pretty_filename);
  if (got < wanted)
    return pipe_from_offset (pretty_filename, fd, n_bytes, bytes_unit,
                             start_pos, end_pos, read_pos);
  xwrite_stdout (buffer, got);
  *read_pos = pos + got
              + dump_remainder_waiting (pretty_filename, fd, n_bytes - got);
  *read_pos = std::max<std::uintmax_t> (*read_pos, end_pos);
  return true;
}

// The last n_bytes (at most OFF_T_MAX) of a regular file, by seeking.
bool
file_bytes (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
            std::uintmax_t *read_pos)
{
  const off_t current_pos = xlseek (fd, 0, SEEK_CUR, pretty_filename);
  // A pseudo-file of /proc reports 0 bytes, and may refuse this seek.
  const off_t end_pos = lseek (fd, 0, SEEK_END);
  if (end_pos <= 0)
    return pipe_from_offset (pretty_filename, fd, n_bytes, bytes_unit,
                             current_pos, end_pos, read_pos);

  const off_t nb = n_bytes;
  if (end_pos - current_pos > nb)
    {
      const off_t pos = lseek (fd, -nb, SEEK_END);
      if (pos < 0 && errno != EINVAL)
        seek_failed (-nb, SEEK_END, pretty_filename);
      // Otherwise the file has shrunk since its end was found, to fewer
      // than nb bytes (EINVAL) or to little more than current_pos: then
      // all of it from current_pos is the answer.
      if (current_pos <= pos)
        return last_bytes_at (pretty_filename, fd, n_bytes, pos, current_pos,
                              end_pos, read_pos);
    }

  // No more than nb bytes from current_pos on: all of them.  The limit is
  // the count, not the size, which lets a growing file give its bytes.
  // Should the file hold less than its size says, that size still counts
  // as dealt with, as in pipe_from_offset.
  *read_pos = xlseek (fd, current_pos, SEEK_SET, pretty_filename);
  *read_pos += dump_remainder_waiting (pretty_filename, fd, n_bytes);
  *read_pos = std::max<std::uintmax_t> (*read_pos, end_pos);
  return true;
}

}  // namespace

bool
lorp_bytes (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
            std::uintmax_t *read_pos, std::uintmax_t *n_left)
{
  struct stat stats;
  if (!fstat_input (fd, pretty_filename, &stats))
    return false;

  // On a regular file nothing that is not printed is read; a count beyond
  // any offset is left to the reading algorithms.
  const bool regular = !presume_input_pipe && S_ISREG (stats.st_mode);
  const bool seekable
    = regular && n_bytes <= static_cast<std::uintmax_t> (OFF_T_MAX);

  if (from_start)
    {
      bool skipped = false;
      if (seekable)
        {
          if (0 <= lseek (fd, n_bytes, SEEK_CUR))
            {
              *read_pos += n_bytes;
              skipped = true;
            }
          // A file system refuses offsets beyond its largest file size:
          // no file there reaches the start point, and reading it to its
          // end skips it all.
          else if (errno != EINVAL)
            seek_failed (n_bytes, SEEK_CUR, pretty_filename);
        }
      if (!skipped)
        {
          int t = (n_bytes == 0
                   ? start_copy (pretty_filename, fd, read_pos)
                   : start_bytes (pretty_filename, fd, n_bytes, read_pos,
                                  n_left));
          if (t != 0)
            return t < 0;
        }
      *read_pos
        += dump_remainder_waiting (pretty_filename, fd, DUMP_TO_END);
      return true;
    }

  if (!regular)
    return pipe_bytes (pretty_filename, fd, n_bytes, read_pos);
  if (seekable)
    return file_bytes (pretty_filename, fd, n_bytes, read_pos);

  // More than any file holds: everything from here on, copied instead of
  // kept in memory to the end (DUMP_ONE_BLOCK is one such count).
  *read_pos += dump_remainder_waiting (pretty_filename, fd, DUMP_TO_END);
  return true;
}

int
start_bytes (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
             std::uintmax_t *read_pos, std::uintmax_t *n_left)
{
  return start_units (pretty_filename, fd, n_bytes, bytes_unit, read_pos,
                      n_left);
}

int
start_copy (const char *pretty_filename, int fd, std::uintmax_t *read_pos)
{
  char buffer[block_size];
  const std::size_t bytes_read = read_waiting (fd, buffer, block_size);
  if (bytes_read == SAFE_READ_FAILED)
    {
      read_error (0, pretty_filename);
      return 1;
    }
  if (bytes_read == 0)
    return -1;
  *read_pos += bytes_read;
  xwrite_stdout (buffer, bytes_read);
  return 0;
}

int
start_lines (const char *pretty_filename, int fd, std::uintmax_t n_lines,
             char delimiter, std::uintmax_t *read_pos, std::uintmax_t *n_left)
{
  return start_units (pretty_filename, fd, n_lines, {true, delimiter},
                      read_pos, n_left);
}

}  // namespace lorp
