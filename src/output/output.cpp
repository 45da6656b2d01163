// The per-operand driver and the primitives every output algorithm and the
// follow loop write through.
#include "src/output/output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/offtostr.hpp"
#include "lib/open_safer.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe_read.hpp"
#include "src/follow/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/output/bytes.hpp"
#include "src/output/lines.hpp"
#include "src/output/zero_copy.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

constexpr off_t OFF_T_MAX = std::numeric_limits<off_t>::max ();

// The size the follow loop starts from.  A seek past the end of a regular
// file (+K beyond its size) has shown nothing beyond st_size: recording the
// seek distance would look like a truncation on the first pass and let the
// loop show bytes that +K asked to skip.
off_t
initial_size (std::uintmax_t read_pos, const struct stat &st)
{
  std::uintmax_t size = std::min<std::uintmax_t> (read_pos, OFF_T_MAX);
  if (S_ISREG (st.st_mode))
    size = std::min<std::uintmax_t> (size, st.st_size);
  return size;
}

// Hand the descriptor over to the record, or give the operand up.
bool
record_for_follow (File_spec *f, int fd, bool ok, std::uintmax_t read_pos,
                   std::uintmax_t n_left, bool is_stdin)
{
  const char *name = pretty_name (f);
  struct stat stats;

  f->errnum = ok ? 0 : -1;
  if (fstat (fd, &stats) != 0)
    {
      // Taken before quote and the catalogue lookup can change it.
      const int e = errno;
      ok = false;
      f->errnum = e;
      error (0, e, _("error reading %s"), quote (name));
    }
  else if (!followable_type (stats.st_mode))
    {
      error (0, 0,
             _("%s: cannot follow end of this type of file;"
               " giving up on this name"),
             name);
      ok = false;
      f->errnum = -1;
    }

  if (!ok)
    {
      // Given up for good: a re-check by name must not show this operand
      // again from its first byte as if it had just become accessible.
      f->ignore = true;
      close_fd (fd, name);
      f->fd = -1;
    }
  else
    {
      record_open_fd (f, fd, initial_size (read_pos, stats), &stats,
                      is_stdin ? -1 : 1);
      f->remote = false;
      // Output starts with the unit asked for, also when the input reaches
      // it only while followed.
      f->n_units_to_skip = n_left;
    }
  return ok;
}

}  // namespace

bool
lorp_file (File_spec *f, std::uintmax_t n_units)
{
  const bool is_stdin = std::strcmp (f->name, "-") == 0;
  int fd;

  if (is_stdin)
    {
      have_read_stdin = true;
      fd = STDIN_FILENO;
    }
  else
    fd = open_safer (f->name, O_RDONLY);
  const int open_errno = errno;

  f->lorpable = !(reopen_inaccessible_files && fd == -1);

  if (fd == -1)
    {
      if (forever)
        {
          f->fd = -1;
          f->errnum = open_errno;
          f->ignore = false;
          f->ino = 0;
          f->dev = 0;
        }
      error (0, open_errno, _("cannot open %s for reading"),
             quote (pretty_name (f)));
      return false;
    }

  if (print_headers)
    {
      write_header (pretty_name (f));
      f->header_printed = true;
    }

  std::uintmax_t read_pos;
  std::uintmax_t n_left;
  bool ok = lorp (pretty_name (f), fd, n_units, &read_pos, &n_left);

  if (forever)
    return record_for_follow (f, fd, ok, read_pos, n_left, is_stdin);

  if (!is_stdin && close (fd) != 0)
    {
      read_error (0, pretty_name (f));
      ok = false;
    }
  return ok;
}

bool
lorp (const char *pretty_filename, int fd, std::uintmax_t n_units,
      std::uintmax_t *read_pos, std::uintmax_t *n_left)
{
  *read_pos = 0;
  *n_left = 0;
  if (count_lines)
    return lorp_lines (pretty_filename, fd, n_units, read_pos, n_left);
  return lorp_bytes (pretty_filename, fd, n_units, read_pos, n_left);
}

const char *
pretty_name (const File_spec *f)
{
  return std::strcmp (f->name, "-") == 0 ? _("standard input") : f->name;
}

void
write_header (const char *pretty_filename)
{
  static bool first_file = true;

  printf ("%s==> %s <==\n", (first_file ? "" : "\n"), pretty_filename);
  first_file = false;
}

void
xwrite_stdout (const char *buffer, std::size_t n_bytes)
{
  // Any short count ends the run at once: where SIGPIPE is ignored, a
  // reader that has gone only shows as short counts, and an endless input
  // would otherwise be copied into the dead output for ever.
  if (n_bytes > 0 && fwrite (buffer, 1, n_bytes, stdout) < n_bytes)
    {
      const int e = errno;
      error (EXIT_FAILURE, e, _("write error"));
    }
}

namespace {

// What a read that would block means to a copy.
enum class On_empty
{
  stop,
  wait
};

std::uintmax_t
dump (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
      On_empty on_empty)
{
  char buffer[block_size];
  std::uintmax_t n_remaining = n_bytes;
  std::uintmax_t n_written = 0;
  bool zero_copy_tried = false;

  for (;;)
    {
      if (!zero_copy_tried && n_bytes != DUMP_ONE_BLOCK
          && n_written >= bulk_copy_after)
        {
          zero_copy_tried = true;
          // For DUMP_TO_END, n_remaining is DUMP_TO_END still.
          const std::uintmax_t copied = zero_copy_to_stdout (fd, n_remaining);
          n_written += copied;
          if (n_bytes != DUMP_TO_END)
            {
              n_remaining -= copied;
              if (n_remaining == 0)
                break;
            }
        }

      // Never ask for more than is still wanted, so that a counted copy
      // leaves the descriptor exactly after its last byte.
      std::size_t n = std::min<std::uintmax_t> (n_remaining, block_size);
      std::size_t bytes_read = on_empty == On_empty::wait
                                 ? read_waiting (fd, buffer, n)
                                 : safe_read (fd, buffer, n);
      if (bytes_read == SAFE_READ_FAILED)
        {
          if (errno != EAGAIN)
            read_error (EXIT_FAILURE, pretty_filename);
          break;
        }
      if (bytes_read == 0)
        break;
      xwrite_stdout (buffer, bytes_read);
      n_written += bytes_read;
      if (n_bytes != DUMP_TO_END)
        {
          n_remaining -= bytes_read;
          if (n_remaining == 0 || n_bytes == DUMP_ONE_BLOCK)
            break;
        }
    }
  return n_written;
}

}  // namespace

std::uintmax_t
dump_remainder (const char *pretty_filename, int fd, std::uintmax_t n_bytes)
{
  return dump (pretty_filename, fd, n_bytes, On_empty::stop);
}

std::uintmax_t
dump_remainder_waiting (const char *pretty_filename, int fd,
                        std::uintmax_t n_bytes)
{
  return dump (pretty_filename, fd, n_bytes, On_empty::wait);
}

std::size_t
read_waiting (int fd, void *buf, std::size_t count)
{
  for (;;)
    {
      const std::size_t n = safe_read (fd, buf, count);
      if (n != SAFE_READ_FAILED || errno != EAGAIN)
        return n;
      pollfd p = { fd, POLLIN, 0 };
      // POLLHUP and POLLERR end the wait too: the next read reports them.
      while (poll (&p, 1, -1) < 0)
        if (errno != EINTR)
          return SAFE_READ_FAILED;
    }
}

off_t
xlseek (int fd, off_t offset, int whence, const char *pretty_filename)
{
  off_t new_offset = lseek (fd, offset, whence);
  if (0 <= new_offset)
    return new_offset;
  seek_failed (offset, whence, pretty_filename);
}

bool
fstat_input (int fd, const char *pretty_filename, struct stat *st)
{
  if (fstat (fd, st) == 0)
    return true;
  const int e = errno;
  error (0, e, _("cannot fstat %s"), quote (pretty_filename));
  return false;
}

void
read_error (int status, const char *pretty_filename)
{
  // Taken before quote and the catalogue lookup can change it.
  const int e = errno;
  error (status, e, _("error reading %s"), quote (pretty_filename));
}

void
seek_failed (off_t offset, int whence, const char *pretty_filename)
{
  const int saved_errno = errno;
  char buf[INT_BUFSIZE_BOUND_OFF_T];
  const char *s = offtostr (offset, buf);
  switch (whence)
    {
    case SEEK_SET:
      error (0, saved_errno, _("%s: cannot seek to offset %s"),
             pretty_filename, s);
      break;
    case SEEK_CUR:
      error (0, saved_errno, _("%s: cannot seek to relative offset %s"),
             pretty_filename, s);
      break;
    case SEEK_END:
      error (0, saved_errno, _("%s: cannot seek to end-relative offset %s"),
             pretty_filename, s);
      break;
    default:
      abort ();
    }
  exit (EXIT_FAILURE);
}

}  // namespace lorp
