// Last lines: a backward block scan for seekable regular files, the pipe
// algorithm for everything else, forward skipping for +K.
#include "src/output/lines.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe_read.hpp"
#include "src/output/block.hpp"
#include "src/output/bytes.hpp"
#include "src/output/primitives.hpp"
#include "src/output/pipe.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// Read the block at pos; false (reported) on a read error.
bool
read_block (const char *pretty_filename, int fd, off_t pos, char *buffer,
            std::size_t *bytes_read)
{
  xlseek (fd, pos, SEEK_SET, pretty_filename);
  *bytes_read = read_waiting (fd, buffer, *bytes_read);
  if (*bytes_read == SAFE_READ_FAILED)
    {
      read_error (0, pretty_filename);
      return false;
    }
  return true;
}

}  // namespace

bool
lorp_lines (const char *pretty_filename, int fd, std::uintmax_t n_lines,
            std::uintmax_t *read_pos, std::uintmax_t *n_left)
{
  struct stat stats;
  if (!fstat_input (fd, pretty_filename, &stats))
    return false;

  const char delimiter = line_delimiter;
  if (from_start)
    {
      int t = (n_lines == 0
               ? start_copy (pretty_filename, fd, read_pos)
               : start_lines (pretty_filename, fd, n_lines, delimiter,
                              read_pos, n_left));
      if (t != 0)
        return t < 0;
      *read_pos
        += dump_remainder_waiting (pretty_filename, fd, DUMP_TO_END);
      return true;
    }

  // The probing seeks only choose the path; their failure is no error.
  off_t start_pos = -1;
  off_t end_pos;
  if (!presume_input_pipe && S_ISREG (stats.st_mode)
      && (start_pos = lseek (fd, 0, SEEK_CUR)) != -1
      && start_pos < (end_pos = lseek (fd, 0, SEEK_END)))
    {
      *read_pos = end_pos;
      return file_lines (pretty_filename, fd, n_lines, delimiter, start_pos,
                         end_pos, read_pos);
    }

  if (start_pos != -1)
    xlseek (fd, start_pos, SEEK_SET, pretty_filename);
  return pipe_lines (pretty_filename, fd, n_lines, delimiter, read_pos);
}

bool
file_lines (const char *pretty_filename, int fd, std::uintmax_t n_lines,
            char delimiter, off_t start_pos, off_t end_pos,
            std::uintmax_t *read_pos)
{
  if (n_lines == 0)
    return true;

  char buffer[block_size];
  off_t pos = end_pos;
  const std::uintmax_t n_wanted = n_lines;
  const Unit lines = {true, delimiter};

  // The partial block goes first, so that every later read is a whole,
  // aligned block and the last one starts exactly at start_pos.
  std::size_t bytes_read = (pos - start_pos) % block_size;
  if (bytes_read == 0)
    bytes_read = block_size;
  pos -= bytes_read;

  // A block shorter than the size promised shows a file that does not
  // hold what its size says: a pseudo-file of /sys reports a page and
  // holds less, and a file may shrink while it is scanned.  Nothing has
  // been written yet, and what it really holds is read as a stream.
  const std::size_t first_wanted = bytes_read;
  if (!read_block (pretty_filename, fd, pos, buffer, &bytes_read))
    return false;
  if (bytes_read < first_wanted)
    return pipe_from_offset (pretty_filename, fd, n_wanted, lines, start_pos,
                             end_pos, read_pos);
  *read_pos = pos + bytes_read;

  // An unterminated last line is one of the lines wanted.
  if (bytes_read != 0 && buffer[bytes_read - 1] != delimiter)
    n_lines--;

  for (;;)
    {
      std::size_t n = bytes_read;
      while (n != 0)
        {
          const char *line_end
            = static_cast<const char *> (memrchr (buffer, delimiter, n));
          if (line_end == nullptr)
            break;
          n = line_end - buffer;

          if (n_lines-- == 0)
            {
              xwrite_stdout (line_end + 1, bytes_read - (n + 1));
              *read_pos += dump_remainder_waiting (
                pretty_filename, fd, end_pos - (pos + bytes_read));
              return true;
            }
        }

      if (pos == start_pos)
        {
          // Fewer lines than wanted: the whole input.
          xlseek (fd, start_pos, SEEK_SET, pretty_filename);
          *read_pos = start_pos
                      + dump_remainder_waiting (pretty_filename, fd, end_pos);
          return true;
        }

      pos -= block_size;
      bytes_read = block_size;
      if (!read_block (pretty_filename, fd, pos, buffer, &bytes_read))
        return false;
      if (bytes_read < block_size)
        return pipe_from_offset (pretty_filename, fd, n_wanted, lines,
                                 start_pos, end_pos, read_pos);
      *read_pos = pos + bytes_read;
    }
}

}  // namespace lorp
