// The per-operand driver: open the operand, show its initial output, and
// record it for the follow loop.
#include "src/output/output.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open_safer.hpp"
#include "lib/quotearg.hpp"
#include "src/file_spec.hpp"
#include "src/output/bytes.hpp"
#include "src/output/lines.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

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
                   std::uintmax_t n_left, bool reading_stdin)
{
  const char *name = pretty_name (f);
  struct stat stats;
  const bool output_failed = !ok;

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
      // A failed status query alone closes the record, as it does in the
      // follow loop: the name is re-checked.  Otherwise the operand is
      // given up for good: a re-check by name must not show a file whose
      // output failed again from its first byte as if it had just become
      // accessible.
      f->ignore = output_failed || f->errnum == -1;
      close_fd (fd, name);
      f->fd = -1;
    }
  else
    {
      record_open_fd (f, fd, initial_size (read_pos, stats), &stats,
                      reading_stdin ? -1 : 1);
      // Asked once here: the follow loop counts from it.  Standard input
      // may have started anywhere in its file.
      const off_t pos = S_ISREG (stats.st_mode) ? lseek (fd, 0, SEEK_CUR) : -1;
      if (pos >= 0)
        f->offset = pos;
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
  const bool reading_stdin = is_stdin (f->name);
  int fd;

  if (reading_stdin)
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
    return record_for_follow (f, fd, ok, read_pos, n_left, reading_stdin);

  if (!reading_stdin && close (fd) != 0)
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

}  // namespace lorp
