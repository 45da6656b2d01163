// The output primitives: headers, writes to standard output, copies of the
// rest of an input and of a block after a start point, seeks, and the
// reports of failed reads and seeks.
#include "src/output/primitives.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#endif
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/offtostr.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe_read.hpp"
#include "src/file_spec.hpp"
#include "src/output/block.hpp"
#include "src/output/newlines.hpp"
#include "src/output/zero_copy.hpp"
#include "src/settings.hpp"

namespace lorp {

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
    write_failed (errno);
}

void
write_stdout_direct (const char *buffer, std::size_t n_bytes)
{
  // A stream in error already keeps to stdio, so that its failure is
  // reported as it would have been.
  if (ferror (stdout))
    {
      xwrite_stdout (buffer, n_bytes);
      return;
    }
  // What stdio holds (a header, earlier output) comes first.
  if (fflush (stdout) != 0)
    write_failed (errno);
  while (n_bytes > 0)
    {
      const ssize_t n = write (STDOUT_FILENO, buffer, n_bytes);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        write_failed (n < 0 ? errno : 0);
      buffer += n;
      n_bytes -= static_cast<std::size_t> (n);
    }
}

namespace {
bool lost_output_reported_at_exit = false;
}  // namespace

void
report_lost_output_at_exit ()
{
  lost_output_reported_at_exit = true;
}

void
write_failed (int errnum)
{
  // What is still buffered goes out if it can; a failed write may have
  // stopped short of it.
  clearerr (stdout);
  if (fflush (stdout) != 0)
    {
#if __has_include(<stdio_ext.h>)
      __fpurge (stdout);
#endif
      clearerr (stdout);
    }
  if (lost_output_reported_at_exit)
    close_stdout_set_output_lost ();
  error (EXIT_FAILURE, errnum, _("write error"));
  std::abort ();
}

namespace {

// One read that goes on from where the descriptor stands: 0 at the end of
// the input, and, for On_empty::stop, when a nonblocking descriptor has
// nothing now.  A failure ends the run, or, for On_error::report, is
// reported and gives SAFE_READ_FAILED.
std::size_t
read_on (const char *pretty_filename, int fd, char *buffer, std::size_t n,
         On_empty on_empty, On_error on_error = On_error::fatal)
{
  const std::size_t bytes_read = on_empty == On_empty::wait
                                     ? read_waiting (fd, buffer, n)
                                     : safe_read (fd, buffer, n);
  if (bytes_read != SAFE_READ_FAILED)
    return bytes_read;
  if (on_empty == On_empty::stop && errno == EAGAIN)
    return 0;
  read_error (on_error == On_error::fatal ? EXIT_FAILURE : 0,
              pretty_filename);
  return SAFE_READ_FAILED;
}

// How a copy moves its blocks.
enum class Blocks
{
  // block_size bytes through stdio, which gathers the headers and the
  // short copies of several operands into few writes.
  stdio,
  // follow_block_size bytes, each written out in one write of its own:
  // what a busy file gained between two turns, in as few calls as it
  // takes.
  large_direct
};

std::uintmax_t
dump (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
      On_empty on_empty, Blocks blocks, Read_until until,
      const char *header = nullptr)
{
  // A blocking descriptor keeps one small read a pass, so that it stays
  // responsive.
  const bool direct
      = blocks == Blocks::large_direct && n_bytes != DUMP_ONE_BLOCK;
  const std::size_t block = direct ? follow_block_size : block_size;
  char buffer[follow_block_size];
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
      std::size_t n = std::min<std::uintmax_t> (n_remaining, block);
      const std::size_t bytes_read
          = read_on (pretty_filename, fd, buffer, n, on_empty);
      if (bytes_read == 0)
        break;
      if (header && n_written == 0)
        write_header (header);
      if (direct)
        write_stdout_direct (buffer, bytes_read);
      else
        xwrite_stdout (buffer, bytes_read);
      n_written += bytes_read;
      if (n_bytes != DUMP_TO_END)
        {
          n_remaining -= bytes_read;
          if (n_remaining == 0 || n_bytes == DUMP_ONE_BLOCK)
            break;
        }
      if (until == Read_until::short_read && bytes_read < n)
        break;
    }
  return n_written;
}

}  // namespace

std::uintmax_t
dump_remainder (const char *pretty_filename, int fd, std::uintmax_t n_bytes)
{
  return dump (pretty_filename, fd, n_bytes, On_empty::stop, Blocks::stdio,
               Read_until::end);
}

std::uintmax_t
dump_follow_copy (const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                  Read_until until)
{
  return dump (pretty_filename, fd, n_bytes, On_empty::stop,
               Blocks::large_direct, until);
}

std::uintmax_t
dump_follow_growth (const char *pretty_filename, int fd, const char *header)
{
  return dump (pretty_filename, fd, DUMP_TO_END, On_empty::stop,
               Blocks::large_direct, Read_until::short_read, header);
}

std::uintmax_t
dump_follow_lines (const char *pretty_filename, int fd, char delimiter,
                   const char *header, off_t *n_held)
{
  char buffer[follow_block_size];
  std::uintmax_t n_written = 0;
  *n_held = 0;
  for (;;)
    {
      const std::size_t bytes_read = read_on (
          pretty_filename, fd, buffer, follow_block_size, On_empty::stop);
      // A failed read has ended the run already.
      if (bytes_read == 0 || bytes_read > follow_block_size)
        break;
      const bool full = bytes_read == follow_block_size;
      const char *last = static_cast<const char *> (
          memrchr (buffer, delimiter, bytes_read));
      // A full block without a delimiter is part of a line too long to
      // wait.
      std::size_t whole = full ? bytes_read : 0;
      if (last)
        whole = last + 1 - buffer;
      if (whole != 0)
        {
          if (header && n_written == 0)
            write_header (header);
          write_stdout_direct (buffer, whole);
        }
      n_written += whole;
      const std::size_t rest = bytes_read - whole;
      // Each read starts at the start of a line: the rest of a full block
      // is read again with what follows it, the rest of the last block is
      // the unfinished line.
      if (rest != 0)
        xlseek (fd, -static_cast<off_t> (rest), SEEK_CUR, pretty_filename);
      if (!full)
        {
          *n_held = rest;
          break;
        }
    }
  return n_written;
}

std::uintmax_t
dump_remainder_waiting (const char *pretty_filename, int fd,
                        std::uintmax_t n_bytes)
{
  return dump (pretty_filename, fd, n_bytes, On_empty::wait, Blocks::stdio,
               Read_until::end);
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

std::size_t
start_in_block (const char *block, std::size_t n, std::uintmax_t *n_units,
                Unit unit)
{
  if (*n_units == 0)
    return 0;
  if (!unit.lines)
    {
      if (n <= *n_units)
        {
          *n_units -= n;
          return n;
        }
      const std::size_t start = *n_units;
      *n_units = 0;
      return start;
    }

  // Most blocks lie wholly before the start point: count their line ends
  // in one pass, and search line by line only in the block that holds it.
  const std::size_t n_line_ends = count_newlines (block, n, unit.delimiter);
  if (n_line_ends < *n_units)
    {
      *n_units -= n_line_ends;
      return n;
    }
  const char *p = block;
  for (;;)
    {
      p = static_cast<const char *> (
          std::memchr (p, unit.delimiter, block + n - p));
      p++;
      if (--*n_units == 0)
        return p - block;
    }
}

std::uintmax_t
skip_to_start (const char *pretty_filename, int fd, std::uintmax_t *n_units,
               const Skip_rules &rules)
{
  char buffer[block_size];
  std::uintmax_t n_read = 0;
  while (*n_units > 0)
    {
      const std::size_t bytes_read
          = read_on (pretty_filename, fd, buffer, block_size, rules.on_empty,
                     rules.on_error);
      if (bytes_read == SAFE_READ_FAILED)
        return SKIP_READ_FAILED;
      if (bytes_read == 0)
        break;
      n_read += bytes_read;
      const std::size_t start
          = start_in_block (buffer, bytes_read, n_units, rules.unit);
      if (*n_units == 0)
        xwrite_stdout (buffer + start, bytes_read - start);
      if (rules.one_block)
        break;
    }
  return n_read;
}

Skip_rules
growth_skip (const File_spec *f)
{
  // The same rules as for the copy that follows the start point.
  return {{count_lines, line_delimiter}, On_empty::stop, On_error::fatal,
          f->blocking != 0};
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
