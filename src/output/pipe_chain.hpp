// The list of block_size buffers that the stream algorithms keep the tail of
// an input in: every buffer full but the last, whatever sizes the reads
// come in.  Shared by pipe.cpp and its unit tests.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "lib/xmalloc.hpp"
#include "src/output/block.hpp"

namespace lorp {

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

// The units a buffer holds: lines or bytes.
inline std::size_t
units (const LBUFFER *b)
{
  return b->nlines;
}

inline std::size_t
units (const CBUFFER *b)
{
  return b->nbytes;
}

template <typename Buffer>
void
clear_buffer (Buffer *b)
{
  b->nbytes = 0;
  if constexpr (requires { b->nlines; })
    b->nlines = 0;
  b->next = nullptr;
}

template <typename Buffer>
Buffer *
new_buffer ()
{
  Buffer *b = static_cast<Buffer *> (xmalloc (sizeof (Buffer)));
  clear_buffer (b);
  return b;
}

// The list (oldest buffer first) and at most one spare buffer, unlinked.
// Everything is freed when the chain goes out of scope, whichever way the
// algorithm leaves.  Only the last buffer of the list may be short of
// block_size bytes, and it is empty only when the whole list is.
template <typename Buffer> struct Buffer_chain
{
  Buffer *first = new_buffer<Buffer> ();
  Buffer *last = first;
  Buffer *spare = nullptr;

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

  // Where the next read goes: the free tail of the last buffer, or once
  // that is full, the spare.  The spare joins the list only when the read
  // brings data (take), so that end of input leaves no empty buffer
  // behind a full one.
  Buffer *
  read_buffer ()
  {
    if (last->nbytes < block_size)
      return last;
    if (spare == nullptr)
      spare = new_buffer<Buffer> ();
    return spare;
  }

  // b, from read_buffer, now holds data.
  void
  take (Buffer *b)
  {
    if (b == last)
      return;
    assert (b == spare && last->nbytes == block_size);
    last->next = b;
    last = b;
    spare = nullptr;
  }

  // The front buffer is no longer needed: it becomes the spare that the
  // next full last buffer is followed by, instead of a new allocation.
  void
  recycle_first ()
  {
    assert (first != last && spare == nullptr);
    spare = first;
    first = first->next;
    clear_buffer (spare);
  }
};

// Read fd to its end into the chain, dropping front buffers that the last
// n_units (lines ending with delimiter, or bytes) can do without;
// *total_units gets what the chain holds.  False after reporting a read
// error: nothing of the input is shown then, not even what came before the
// error.  Defined for LBUFFER and CBUFFER.
template <typename Buffer>
[[nodiscard]] bool
read_tail (Buffer_chain<Buffer> &chain, const char *pretty_filename, int fd,
           std::uintmax_t n_units, char delimiter, std::uintmax_t *read_pos,
           std::size_t *total_units);

}  // namespace lorp
