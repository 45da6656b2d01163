// Last bytes of an input, and skipping the first K bytes or lines.
#include "src/output/bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe_read.hpp"
#include "src/output/block.hpp"
#include "src/output/newlines.hpp"
#include "src/output/output.hpp"
#include "src/output/pipe.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

constexpr off_t OFF_T_MAX = std::numeric_limits<off_t>::max ();

// Read one block for the forward skippers: its length, 0 at end of input,
// SAFE_READ_FAILED after reporting the error.
std::size_t
read_forward (const char *pretty_filename, int fd, char *buffer)
{
  std::size_t bytes_read = read_waiting (fd, buffer, block_size);
  if (bytes_read == SAFE_READ_FAILED)
    read_error (0, pretty_filename);
  return bytes_read;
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
    return pipe_from_offset (pretty_filename, fd, n_bytes, false, start_pos,
                             end_pos, read_pos);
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
    return pipe_from_offset (pretty_filename, fd, n_bytes, false,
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
            std::uintmax_t *read_pos)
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
                   : start_bytes (pretty_filename, fd, n_bytes, read_pos));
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
             std::uintmax_t *read_pos)
{
  char buffer[block_size];

  while (n_bytes > 0)
    {
      std::size_t bytes_read = read_forward (pretty_filename, fd, buffer);
      if (bytes_read == 0)
        return -1;
      if (bytes_read == SAFE_READ_FAILED)
        return 1;
      *read_pos += bytes_read;
      if (bytes_read <= n_bytes)
        n_bytes -= bytes_read;
      else
        {
          std::size_t n_remaining = bytes_read - n_bytes;
          xwrite_stdout (&buffer[n_bytes], n_remaining);
          break;
        }
    }
  return 0;
}

int
start_copy (const char *pretty_filename, int fd, std::uintmax_t *read_pos)
{
  char buffer[block_size];
  std::size_t bytes_read = read_forward (pretty_filename, fd, buffer);
  if (bytes_read == 0)
    return -1;
  if (bytes_read == SAFE_READ_FAILED)
    return 1;
  *read_pos += bytes_read;
  xwrite_stdout (buffer, bytes_read);
  return 0;
}

int
start_lines (const char *pretty_filename, int fd, std::uintmax_t n_lines,
             std::uintmax_t *read_pos)
{
  if (n_lines == 0)
    return 0;

  char buffer[block_size];
  for (;;)
    {
      std::size_t bytes_read = read_forward (pretty_filename, fd, buffer);
      if (bytes_read == 0)
        return -1;
      if (bytes_read == SAFE_READ_FAILED)
        return 1;
      const char *buffer_end = buffer + bytes_read;
      *read_pos += bytes_read;

      // Most blocks lie wholly before the start point: count their line
      // ends in one pass, and search line by line only in the block that
      // holds it.
      const std::size_t n_newlines = count_newlines (buffer, bytes_read);
      if (n_newlines < n_lines)
        {
          n_lines -= n_newlines;
          continue;
        }

      const char *p = buffer;
      while ((p = static_cast<const char *> (
                std::memchr (p, '\n', buffer_end - p))))
        {
          p++;
          if (--n_lines == 0)
            {
              if (p < buffer_end)
                xwrite_stdout (p, buffer_end - p);
              return 0;
            }
        }
    }
}

}  // namespace lorp
