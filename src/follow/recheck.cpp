#include "src/follow/recheck.hpp"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open_safer.hpp"
#include "lib/quotearg.hpp"
#include "src/file_spec.hpp"
#include "src/follow/retired.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// The name could not be opened or queried: tell the user once per change of
// situation, not on every pass.
void
report_inaccessible (const File_spec *f, bool was_lorpable, int prev_errnum,
                     int err)
{
  const char *name = pretty_name (f);
  if (!f->lorpable)
    {
      if (was_lorpable)
        error (0, err, _("%s has become inaccessible"), quote (name));
    }
  else if (prev_errnum != err)
    error (0, err, "%s", name);
}

bool
out_of_descriptors (int err)
{
  return err == EMFILE || err == ENFILE;
}

void
release_held_fd (File_spec *f, const char *name)
{
  close_fd (f->held_fd, name);
  f->held_fd = -1;
}

// The record gives up its descriptor after a failed re-check.  A name that
// exists but cannot be opened may lead to the same file again (permission
// taken away and given back): that file is held, unread, so that its
// identity still counts then.  A name that is gone, or given up, lets go.
void
close_record (File_spec *f, const char *name)
{
  const bool hold = f->errnum != ENOENT && !f->ignore;
  if (hold && f->fd >= 0)
    f->held_fd = f->fd;
  else
    close_fd (f->fd, name);
  if (!hold)
    release_held_fd (f, name);
  f->fd = -1;
  f->unfinished = {};
}

bool
same_file (const File_spec *f, const struct stat *st)
{
  return f->ino == st->st_ino && f->dev == st->st_dev;
}

// The name, missing before, leads to one of the record's retired files.
bool
taken_back (const File_spec *f, const Retired_files *kept,
            const struct stat *st)
{
  if (f->fd >= 0)
    return false;
  for (const Retired_file &r : kept->files)
    if (r.dev == st->st_dev && r.ino == st->st_ino)
      return true;
  return false;
}

// A held file that has lost its last link can never come back under the
// name: holding it would only keep its space from being freed.
void
release_unlinked_held_file (File_spec *f, const char *name)
{
  struct stat st;
  if (f->held_fd >= 0 && fstat (f->held_fd, &st) == 0 && st.st_nlink == 0)
    release_held_fd (f, name);
}

// The name could not be opened for lack of descriptors: look it up without
// one.  The file the record follows: false, the record goes on as it is.
// Another file: the record's descriptor goes to it, and *fd is its open
// (what that open finds decides).  Otherwise *fd stays -1 and *err is what
// the lookup gave, or the open's error when the record has no descriptor
// to give back.  true when the re-check goes on with *fd and *err.
bool
look_up_instead (File_spec *f, bool blocking, const char *name, int *fd,
                 int *err)
{
  struct stat st;
  if (stat (f->name, &st) != 0)
    {
      *err = errno;
      return true;
    }
  if (same_file (f, &st))
    return false;
  if (f->fd < 0)
    return true;
  // The status query found the old file unchanged just now: nothing of it
  // is left to show.
  close_fd (f->fd, name);
  f->fd = -1;
  f->unfinished = {};
  *fd = open_safer (f->name, O_RDONLY | (blocking ? 0 : O_NONBLOCK));
  *err = errno;
  return true;
}

// The name opens again on the file that was held: output goes on from
// where it stopped, through the held descriptor, which stands there; the
// next status query sees what the file gained meanwhile.
void
resume_held_file (File_spec *f, int fd, const struct stat *st,
                  const char *name)
{
  close_fd (fd, name);
  f->fd = f->held_fd;
  f->held_fd = -1;
  // The permissions changed; anything else is for the status query.
  f->mode = st->st_mode;
  f->n_unchanged_stats = 0;
}

}  // namespace

void
recheck (File_spec *f, bool blocking, Retired_files *kept)
{
  bool ok = true;
  const bool reading_stdin = is_stdin (f->name);
  const bool was_lorpable = f->lorpable;
  const int prev_errnum = f->errnum;
  const char *name = pretty_name (f);
  struct stat new_stats;
  bool new_file = false;

  release_unlinked_held_file (f, name);

  int fd = (reading_stdin ? STDIN_FILENO
                     : open_safer (f->name,
                                   O_RDONLY | (blocking ? 0 : O_NONBLOCK)));
  int open_errno = errno;

  assert (valid_file_spec (f));

  // Whether the record had a descriptor, even one given up below for the
  // new file of its name.
  const bool was_open = f->fd >= 0;
  // Where reading starts in the file that the record now records.
  off_t start = 0;
  if (fd == -1 && out_of_descriptors (open_errno)
      && !look_up_instead (f, blocking, name, &fd, &open_errno))
    return;

  f->lorpable = !(reopen_inaccessible_files && fd == -1);

  if (fd == -1 || fstat (fd, &new_stats) < 0)
    {
      const int err = fd == -1 ? open_errno : errno;
      ok = false;
      f->errnum = err;
      report_inaccessible (f, was_lorpable, prev_errnum, err);
    }
  else if (!followable_type (new_stats.st_mode))
    {
      ok = false;
      f->errnum = -1;
      error (0, 0,
             _("%s has been replaced with an unlorpable file;"
               " giving up on this name"),
             quote (name));
      f->ignore = true;
    }
  else
    f->errnum = 0;

  if (!ok)
    {
      close_fd (fd, name);
      // A writer may still append to the file whose name went.
      if (kept && f->fd >= 0 && f->errnum == ENOENT)
        retire_current (f, kept);
      close_record (f, name);
    }
  else if (kept && prev_errnum == ENOENT && taken_back (f, kept, &new_stats))
    {
      // The name leads to a file read before: it goes on from there.
      take_file (f, kept, fd, &new_stats, 0, blocking, nullptr);
      return;
    }
  else if (prev_errnum != 0 && prev_errnum != ENOENT)
    {
      assert (f->fd == -1);
      error (0, 0, _("%s has become accessible"), quote (name));
      if (f->held_fd >= 0 && same_file (f, &new_stats))
        resume_held_file (f, fd, &new_stats, name);
      else
        {
          release_held_fd (f, name);
          new_file = true;
        }
    }
  else if (!same_file (f, &new_stats))
    {
      new_file = true;
      if (!was_open)
        error (0, 0, _("%s has appeared;  following end of new file"),
               quote (name));
      else if (kept)
        {
          take_file (f, kept, fd, &new_stats, 0, blocking,
                     _("%s has been replaced;  following end of new file"));
          return;
        }
      else
        {
          close_fd (f->fd, name);
          error (0, 0, _("%s has been replaced;  following end of new file"),
                 quote (name));
        }
    }
  else if (f->fd == -1)
    {
      // The name came back with the identity it had, as when an inode
      // number is reused: follow it again without a notice.  When it is the
      // file whose descriptor was given up for lack of descriptors, it goes
      // on from where it was.
      new_file = true;
      if (was_open)
        start = f->size;
    }
  else
    close_fd (fd, name);

  if (new_file)
    {
      // A new file is shown from its first byte: the next pass sees size 0
      // and copies everything it holds.
      record_open_fd (f, fd, start, &new_stats,
                      reading_stdin ? -1 : blocking);
      xlseek (fd, start, SEEK_SET, name);
    }
}

}  // namespace lorp
