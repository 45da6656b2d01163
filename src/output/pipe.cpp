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
#include "lib/xmalloc.hpp"
#include "src/output/block.hpp"
#include "src/output/newlines.hpp"
#include "src/output/primitives.hpp"

namespace lorp {

namespace {

struct linebuffer
{
  char buffer[block_size];
  std::size_t nbytes;
  std::size_t nlines;
  linebuffer *next;
};
typedef linebuffer LBUFFER;

struct charbuffer
{
  char buffer[block_size];
  std::size_t nbytes;
  charbuffer *next;
};
typedef charbuffer CBUFFER;

template <typename Buffer>
Buffer *
new_buffer ()
{
  Buffer *b = static_cast<Buffer *> (xmalloc (sizeof (Buffer)));
  b->nbytes = 0;
  if constexpr (requires { b->nlines; })
    b->nlines = 0;
  b->next = nullptr;
  return b;
}

// The list (oldest buffer first) and the spare buffer the next read goes
// into.  Everything is freed when the chain goes out of scope, whichever
// way the algorithm leaves.
template <typename Buffer> struct Buffer_chain
{
  Buffer *first = new_buffer<Buffer> ();
  Buffer *last = first;
  Buffer *spare = new_buffer<Buffer> ();

  Buffer_chain () = default;
  Buffer_chain (const Buffer_chain &) = delete;
  Buffer_chain &operator= (const Buffer_chain &) = delete;

  ~Buffer_chain ()
  {
    free_spare ();
    while (first != nullptr)
      {
        Buffer *next = first->next;
        free (first);
        first = next;
      }
  }

  void
  free_spare ()
  {
    free (spare);
    spare = nullptr;
  }

  // Small reads are packed into the last buffer while it has room; a
  // buffer filled by one read is linked unchanged.
  bool
  merge_spare ()
  {
    if (spare->nbytes + last->nbytes < block_size)
      {
        std::memcpy (&last->buffer[last->nbytes], spare->buffer,
                     spare->nbytes);
        last->nbytes += spare->nbytes;
        if constexpr (requires { spare->nlines; })
          last->nlines += spare->nlines;
        return true;
      }
    last->next = spare;
    last = spare;
    spare = nullptr;
    return false;
  }

  // Write from beg to the end of b's data, then every buffer after b.
  static void
  write_from (const Buffer *b, const char *beg)
  {
    xwrite_stdout (beg, b->buffer + b->nbytes - beg);
    for (b = b->next; b != nullptr; b = b->next)
      xwrite_stdout (b->buffer, b->nbytes);
  }

  // The front buffer is no longer needed: reuse it for the next read
  // instead of allocating.
  void
  recycle_first ()
  {
    spare = first;
    first = first->next;
  }
};

// The units a buffer holds: lines or bytes.
std::size_t
units (const LBUFFER *b)
{
  return b->nlines;
}

std::size_t
units (const CBUFFER *b)
{
  return b->nbytes;
}

void
count_units (LBUFFER *b, char delimiter)
{
  b->nlines = count_newlines (b->buffer, b->nbytes, delimiter);
}

void
count_units (CBUFFER *, char)
{
}

// Read fd to its end into the chain, dropping front buffers that the last
// n_units (lines ending with delimiter, or bytes) can do without;
// *total_units gets what the chain holds.  False after reporting a read
// error: nothing of the input is shown then, not even what came before the
// error.
template <typename Buffer>
bool
read_tail (Buffer_chain<Buffer> &chain, const char *pretty_filename, int fd,
           std::uintmax_t n_units, char delimiter, std::uintmax_t *read_pos,
           std::size_t *total_units)
{
  std::size_t total = 0;
  for (;;)
    {
      Buffer *tmp = chain.spare;
      const std::size_t n_read = read_waiting (fd, tmp->buffer, block_size);
      if (n_read == SAFE_READ_FAILED)
        {
          read_error (0, pretty_filename);
          return false;
        }
      if (n_read == 0)
        break;
      tmp->nbytes = n_read;
      *read_pos += n_read;
      count_units (tmp, delimiter);
      tmp->next = nullptr;
      total += units (tmp);

      if (chain.merge_spare ())
        continue;
      if (total - units (chain.first) > n_units)
        {
          total -= units (chain.first);
          chain.recycle_first ();
        }
      else
        chain.spare = new_buffer<Buffer> ();
    }
  chain.free_spare ();
  *total_units = total;
  return true;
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

  chain.write_from (tmp, beg);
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
  chain.write_from (tmp, &tmp->buffer[i]);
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
