// Last bytes of an input, and skipping the first K bytes or lines.
#include "src/output/bytes.hpp"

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
// Files of 2 GiB and more on a 32-bit machine: the build asks for a 64-bit
// off_t (_FILE_OFFSET_BITS=64), and nothing else will do.
static_assert (sizeof (off_t) >= 8, "off_t must be 64 bits wide");

// Read one block for the forward skippers: its length, 0 at end of input,
// SAFE_READ_FAILED after reporting the error.
std::size_t
read_forward (const char *pretty_filename, int fd, char *buffer)
{
  std::size_t bytes_read = safe_read (fd, buffer, block_size);
  if (bytes_read == SAFE_READ_FAILED)
    read_error (0, pretty_filename);
  return bytes_read;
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
  const bool seekable = !presume_input_pipe && S_ISREG (stats.st_mode)
                        && n_bytes <= static_cast<std::uintmax_t> (OFF_T_MAX);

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
      *read_pos += dump_remainder (pretty_filename, fd, DUMP_TO_END);
      return true;
    }

  if (!seekable)
    return pipe_bytes (pretty_filename, fd, n_bytes, read_pos);

  off_t current_pos = xlseek (fd, 0, SEEK_CUR, pretty_filename);
  off_t end_pos = xlseek (fd, 0, SEEK_END, pretty_filename);
  off_t diff = end_pos - current_pos;
  off_t bytes_remaining = diff < 0 ? 0 : diff;
  off_t nb = n_bytes;
  if (bytes_remaining <= nb)
    *read_pos = xlseek (fd, current_pos, SEEK_SET, pretty_filename);
  else
    *read_pos = xlseek (fd, -nb, SEEK_END, pretty_filename);
  *read_pos += dump_remainder (pretty_filename, fd, n_bytes);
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
