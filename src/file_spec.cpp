/*
 * Keeps the record of one operand consistent while its file is opened, replaced and closed.
 * record_open_fd overwrites what belonged to the previous file, close_fd gives up a descriptor
 * without touching any record, and valid_file_spec checks how the fields agree; the other
 * functions classify names and file modes.
 */
#include "src/file_spec.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"

namespace lorp {

bool
is_stdin (const char *name)
{
  return std::strcmp (name, "-") == 0;
}

const char *
pretty_name (const File_spec *f)
{
  return is_stdin (f->name) ? _("standard input") : f->name;
}

// errnum and held_fd keep their values, so valid_file_spec holds afterwards only if the caller
// sees to it that errnum is 0 and no descriptor is held.
void
record_open_fd (File_spec *f, int fd, off_t size, const struct stat *st,
                int blocking)
{
  f->fd = fd;
  f->size = size;
  f->offset = size;
  f->mtime = get_stat_mtime (st);
  f->read_at = {0, 0};
  f->dev = st->st_dev;
  f->ino = st->st_ino;
  f->mode = st->st_mode;
  f->blocking = blocking;
  f->n_unchanged_stats = 0;
  f->ignore = false;
  f->n_units_to_skip = 0;
  f->unfinished = {};
}

void
close_fd (int fd, const char *filename)
{
  if (fd != -1 && fd != STDIN_FILENO && close (fd) != 0)
    error (0, errno, _("closing %s (fd=%d)"), filename, fd);
}

bool
valid_file_spec (const File_spec *f)
{
  const bool held_ok = f->held_fd < 0
                       || (f->fd == -1 && f->errnum > 0
                           && f->errnum != ENOENT && !f->ignore);
  const bool unfinished_ok = f->unfinished.n_bytes == 0
                             || (f->fd >= 0 && f->unfinished.n_bytes > 0);
  // A record is either open with errnum 0 or closed with a nonzero errnum; a fresh one, with -1 in
  // both fields, counts as closed.
  return (f->fd == -1) != (f->errnum == 0) && held_ok && unfinished_ok;
}

timespec
get_stat_mtime (const struct stat *st)
{
  return st->st_mtim;
}

bool
followable_type (mode_t mode)
{
  return S_ISREG (mode) || S_ISFIFO (mode) || S_ISSOCK (mode)
         || S_ISCHR (mode);
}

bool
input_device_type (mode_t mode)
{
  return S_ISCHR (mode) || S_ISSOCK (mode);
}

}  // namespace lorp
