// Last lines or bytes of an input that cannot be read backwards: read it all,
// keeping only a bounded tail in a list of block_size buffers.
#include "src/output/pipe.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe_read.hpp"
#include "src/output/newlines.hpp"
#include "src/output/pipe_chain.hpp"
#include "src/output/primitives.hpp"

namespace lorp {

namespace {

// Counts the units in the n bytes just read to p, which b now holds.
std::size_t
add_units (LBUFFER *b, const char *p, std::size_t n, char delimiter)
{
  const std::size_t lines = count_newlines (p, n, delimiter);
  b->nlines += lines;
  return lines;
}

std::size_t
add_units (CBUFFER *, const char *, std::size_t n, char)
{
  return n;
}

}  // namespace

// Each read fills the free tail of the last buffer, so that a writer's
// small or odd-sized chunks cost no more memory than whole blocks would,
// and nothing is copied.  Each time the last buffer fills up, the front one
// is dropped if the rest still holds n_units: at most one per buffer
// filled, which keeps the list at the full buffers needed plus one, and
// the last one, partly filled.
template <typename Buffer>
bool
read_tail (Buffer_chain<Buffer> &chain, const char *pretty_filename, int fd,
           std::uintmax_t n_units, char delimiter, std::uintmax_t *read_pos,
           std::size_t *total_units)
{
  std::size_t total = 0;
  for (;;)
    {
      Buffer *b = chain.read_buffer ();
      char *free_tail = b->buffer + b->nbytes;
      const std::size_t n_read
          = read_waiting (fd, free_tail, block_size - b->nbytes);
      if (n_read == SAFE_READ_FAILED)
        {
          read_error (0, pretty_filename);
          return false;
        }
      if (n_read == 0)
        break;
      *read_pos += n_read;
      chain.take (b);
      total += add_units (b, free_tail, n_read, delimiter);
      b->nbytes += n_read;

      if (b->nbytes == block_size && total - units (chain.first) > n_units)
        {
          total -= units (chain.first);
          chain.recycle_first ();
        }
    }
  chain.free_spare ();
  *total_units = total;
  return true;
}

template bool read_tail (Buffer_chain<LBUFFER> &, const char *, int,
                         std::uintmax_t, char, std::uintmax_t *,
                         std::size_t *);
template bool read_tail (Buffer_chain<CBUFFER> &, const char *, int,
                         std::uintmax_t, char, std::uintmax_t *,
                         std::size_t *);

namespace {

// Write from beg to the end of b's data, then every buffer after b.
template <typename Buffer>
void
write_from (const Buffer *b, const char *beg)
{
  xwrite_stdout (beg, b->buffer + b->nbytes - beg);
  for (b = b->next; b != nullptr; b = b->next)
    xwrite_stdout (b->buffer, b->nbytes);
}

// The first buffer that holds one of the last n_units, counting total_units
// down to what it and the buffers after it hold.
template <typename Buffer>
Buffer *
first_wanted (Buffer *b, std::uintmax_t n_units, std::size_t *total_units)
{
  while (*total_units - units (b) > n_units)
    {
      *total_units -= units (b);
      b = b->next;
    }
  return b;
}

}  // namespace

bool
pipe_lines (const char *pretty_filename, int fd, std::uintmax_t n_lines,
            char delimiter, std::uintmax_t *read_pos)
{
  Buffer_chain<LBUFFER> chain;
  std::size_t total_lines;
  if (!read_tail (chain, pretty_filename, fd, n_lines, delimiter, read_pos,
                  &total_lines))
    return false;

  LBUFFER *last = chain.last;
  if (last->nbytes == 0 || n_lines == 0)
    return true;

  // An unterminated last line is one of the lines wanted.
  if (last->buffer[last->nbytes - 1] != delimiter)
    {
      last->nlines++;
      total_lines++;
    }

  const LBUFFER *tmp = first_wanted (chain.first, n_lines, &total_lines);
  const char *beg = tmp->buffer;
  const char *buffer_end = tmp->buffer + tmp->nbytes;
  if (total_lines > n_lines)
    for (std::size_t j = total_lines - n_lines; j != 0; j--)
      {
        beg = static_cast<const char *> (
          std::memchr (beg, delimiter, buffer_end - beg));
        assert (beg);
        beg++;
      }

  write_from (tmp, beg);
  return true;
}

bool
pipe_bytes (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
            std::uintmax_t *read_pos)
{
  Buffer_chain<CBUFFER> chain;
  std::size_t total_bytes;
  if (!read_tail (chain, pretty_filename, fd, n_bytes, '\0', read_pos,
                  &total_bytes))
    return false;

  const CBUFFER *tmp = first_wanted (chain.first, n_bytes, &total_bytes);
  std::size_t i = total_bytes > n_bytes ? total_bytes - n_bytes : 0;
  write_from (tmp, &tmp->buffer[i]);
  return true;
}

bool
pipe_from_offset (const char *pretty_filename, int fd, std::uintmax_t n_units,
                  Unit unit, off_t start_pos, off_t reported_end,
                  std::uintmax_t *read_pos)
{
  *read_pos = xlseek (fd, start_pos, SEEK_SET, pretty_filename);
  const bool ok
      = unit.lines ? pipe_lines (pretty_filename, fd, n_units, unit.delimiter,
                                 read_pos)
                   : pipe_bytes (pretty_filename, fd, n_units, read_pos);
  if (0 < reported_end)
    *read_pos = std::max<std::uintmax_t> (*read_pos, reported_end);
  return ok;
}

}  // namespace lorp
