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

}  // namespace

bool
pipe_lines (const char *pretty_filename, int fd, std::uintmax_t n_lines,
            std::uintmax_t *read_pos)
{
  Buffer_chain<LBUFFER> chain;
  std::size_t total_lines = 0;
  std::size_t n_read;

  for (;;)
    {
      LBUFFER *tmp = chain.spare;
      n_read = read_waiting (fd, tmp->buffer, block_size);
      if (n_read == 0 || n_read == SAFE_READ_FAILED)
        break;
      tmp->nbytes = n_read;
      *read_pos += n_read;
      tmp->nlines = count_newlines (tmp->buffer, n_read);
      tmp->next = nullptr;
      total_lines += tmp->nlines;

      if (chain.merge_spare ())
        continue;
      if (total_lines - chain.first->nlines > n_lines)
        {
          total_lines -= chain.first->nlines;
          chain.recycle_first ();
        }
      else
        chain.spare = new_buffer<LBUFFER> ();
    }
  if (n_read == SAFE_READ_FAILED)
    {
      // Nothing of this input is shown, not even what came before the error.
      read_error (0, pretty_filename);
      return false;
    }
  chain.free_spare ();

  LBUFFER *last = chain.last;
  if (last->nbytes == 0 || n_lines == 0)
    return true;

  // An unterminated last line is one of the lines wanted.
  if (last->buffer[last->nbytes - 1] != '\n')
    {
      last->nlines++;
      total_lines++;
    }

  LBUFFER *tmp = chain.first;
  while (total_lines - tmp->nlines > n_lines)
    {
      total_lines -= tmp->nlines;
      tmp = tmp->next;
    }

  const char *beg = tmp->buffer;
  const char *buffer_end = tmp->buffer + tmp->nbytes;
  if (total_lines > n_lines)
    for (std::size_t j = total_lines - n_lines; j != 0; j--)
      {
        beg = static_cast<const char *> (
          std::memchr (beg, '\n', buffer_end - beg));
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
  std::size_t total_bytes = 0;
  std::size_t n_read;

  for (;;)
    {
      CBUFFER *tmp = chain.spare;
      n_read = read_waiting (fd, tmp->buffer, block_size);
      if (n_read == 0 || n_read == SAFE_READ_FAILED)
        break;
      *read_pos += n_read;
      tmp->nbytes = n_read;
      tmp->next = nullptr;
      total_bytes += n_read;

      if (chain.merge_spare ())
        continue;
      if (total_bytes - chain.first->nbytes > n_bytes)
        {
          total_bytes -= chain.first->nbytes;
          chain.recycle_first ();
        }
      else
        chain.spare = new_buffer<CBUFFER> ();
    }
  if (n_read == SAFE_READ_FAILED)
    {
      read_error (0, pretty_filename);
      return false;
    }
  chain.free_spare ();

  CBUFFER *tmp = chain.first;
  while (total_bytes - tmp->nbytes > n_bytes)
    {
      total_bytes -= tmp->nbytes;
      tmp = tmp->next;
    }

  std::size_t i = total_bytes > n_bytes ? total_bytes - n_bytes : 0;
  chain.write_from (tmp, &tmp->buffer[i]);
  return true;
}

bool
pipe_from_offset (const char *pretty_filename, int fd, std::uintmax_t n_units,
                  bool lines, off_t start_pos, off_t reported_end,
                  std::uintmax_t *read_pos)
{
  *read_pos = xlseek (fd, start_pos, SEEK_SET, pretty_filename);
  const bool ok = lines ? pipe_lines (pretty_filename, fd, n_units, read_pos)
                        : pipe_bytes (pretty_filename, fd, n_units, read_pos);
  if (0 < reported_end)
    *read_pos = std::max<std::uintmax_t> (*read_pos, reported_end);
  return ok;
}

}  // namespace lorp
