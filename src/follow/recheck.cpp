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
taken_back (const File_spec *f, const Retired_files *retired,
            const struct stat *st)
{
  if (f->fd >= 0)
    return false;
  for (const Retired_file &r : retired->files)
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

// What a record's name leads to when it is looked at again.
enum class Leads_to
{
  // The file the record follows (or followed last).
  same_file,
  // One of the record's retired files, after the name was missing.
  retired_file,
  // Another file that can be followed.
  other_file,
  // No file: the name is missing.
  nothing,
  // A file of a type that cannot be followed.
  unfollowable,
  // The name cannot be opened or its file queried, for another reason.
  error,
};

struct Lookup
{
  Leads_to to = Leads_to::error;
  // Open on what the name leads to, or -1.
  int fd = -1;
  struct stat st = {};
  // Why the name leads nowhere.
  int err = 0;
};

// Open the name again and say what it leads to.  false when, for lack of
// descriptors, it could only be looked up and leads to the file the record
// follows: nothing is to change.
bool
look_up (File_spec *f, bool blocking, const Retired_files *retired,
         Old_files old_files, Lookup *l)
{
  l->fd = is_stdin (f->name)
              ? STDIN_FILENO
              : open_safer (f->name, O_RDONLY | (blocking ? 0 : O_NONBLOCK));
  l->err = errno;
  if (l->fd == -1 && out_of_descriptors (l->err)
      && !look_up_instead (f, blocking, pretty_name (f), &l->fd, &l->err))
    return false;
  if (l->fd == -1 || fstat (l->fd, &l->st) != 0)
    {
      if (l->fd != -1)
        l->err = errno;
      l->to = l->err == ENOENT ? Leads_to::nothing : Leads_to::error;
    }
  else if (!followable_type (l->st.st_mode))
    l->to = Leads_to::unfollowable;
  else if (old_files == Old_files::retire && f->errnum == ENOENT
           && taken_back (f, retired, &l->st))
    l->to = Leads_to::retired_file;
  else if (same_file (f, &l->st))
    l->to = Leads_to::same_file;
  else
    l->to = Leads_to::other_file;
  return true;
}

// The name led nowhere at the last look for another reason than its
// absence.
bool
was_inaccessible (int prev_errnum)
{
  return prev_errnum != 0 && prev_errnum != ENOENT;
}

// The record follows the file that fd is open on, from offset start; a
// new file is shown from its first byte, since the next pass sees size 0
// and copies everything it holds.
void
follow_from (File_spec *f, const Lookup &l, off_t start, bool blocking)
{
  record_open_fd (f, l.fd, start, &l.st, is_stdin (f->name) ? -1 : blocking);
  xlseek (l.fd, start, SEEK_SET, pretty_name (f));
}

// The name leads nowhere, or to what cannot be followed: the record gives
// up its descriptor (a writer may still append to the file whose name
// went: with old_files retire, it is read on as a retired file).
void
lose_name (File_spec *f, const Lookup &l, Retired_files *retired,
           Old_files old_files, bool was_lorpable, int prev_errnum)
{
  const char *name = pretty_name (f);
  if (l.to == Leads_to::unfollowable)
    {
      f->errnum = -1;
      error (0, 0,
             _("%s has been replaced with an unlorpable file;"
               " giving up on this name"),
             quote (name));
      f->ignore = true;
    }
  else
    {
      f->errnum = l.err;
      report_inaccessible (f, was_lorpable, prev_errnum, l.err);
    }
  close_fd (l.fd, name);
  if (old_files == Old_files::retire && f->fd >= 0 && f->errnum == ENOENT)
    retire_current (f, retired);
  close_record (f, name);
}

// The name leads to the file the record follows: the same file with the
// permissions given back, a file whose descriptor went for lack of
// descriptors, an inode number reused, or nothing new at all.
void
keep_file (File_spec *f, const Lookup &l, bool blocking, bool was_open,
           int prev_errnum)
{
  const char *name = pretty_name (f);
  if (was_inaccessible (prev_errnum))
    {
      assert (f->fd == -1);
      error (0, 0, _("%s has become accessible"), quote (name));
      if (f->held_fd >= 0)
        resume_held_file (f, l.fd, &l.st, name);
      else
        follow_from (f, l, 0, blocking);
    }
  else if (f->fd == -1)
    // Without a notice; a file whose descriptor was given up for lack of
    // descriptors goes on from where it was.
    follow_from (f, l, was_open ? f->size : 0, blocking);
  else
    close_fd (l.fd, name);
}

// Another file took the name: shown from its start.  With old_files
// retire, the file the record followed is retired.
void
take_other_file (File_spec *f, const Lookup &l, Retired_files *retired,
                 Old_files old_files, bool blocking, bool was_open,
                 int prev_errnum)
{
  const char *name = pretty_name (f);
  const char *replaced
      = _("%s has been replaced;  following end of new file");
  if (was_inaccessible (prev_errnum))
    {
      assert (f->fd == -1);
      error (0, 0, _("%s has become accessible"), quote (name));
      release_held_fd (f, name);
    }
  else if (!was_open)
    error (0, 0, _("%s has appeared;  following end of new file"),
           quote (name));
  else if (old_files == Old_files::retire)
    {
      take_file (f, retired, l.fd, &l.st, 0, blocking, replaced);
      return;
    }
  else
    {
      close_fd (f->fd, name);
      error (0, 0, replaced, quote (name));
    }
  follow_from (f, l, 0, blocking);
}

}  // namespace

void
recheck (File_spec *f, bool blocking, Retired_files *retired,
         Old_files old_files)
{
  const bool was_lorpable = f->lorpable;
  const int prev_errnum = f->errnum;
  release_unlinked_held_file (f, pretty_name (f));
  assert (valid_file_spec (f));
  // Whether the record had a descriptor, even one given up in the lookup
  // for the new file of its name.
  const bool was_open = f->fd >= 0;

  Lookup l;
  if (!look_up (f, blocking, retired, old_files, &l))
    return;
  f->lorpable = !(reopen_inaccessible_files && l.fd == -1);
  switch (l.to)
    {
    case Leads_to::nothing:
    case Leads_to::error:
    case Leads_to::unfollowable:
      lose_name (f, l, retired, old_files, was_lorpable, prev_errnum);
      return;
    case Leads_to::retired_file:
      // It goes on from where it was.
      f->errnum = 0;
      take_file (f, retired, l.fd, &l.st, 0, blocking, nullptr);
      return;
    case Leads_to::same_file:
      f->errnum = 0;
      keep_file (f, l, blocking, was_open, prev_errnum);
      return;
    case Leads_to::other_file:
      f->errnum = 0;
      take_other_file (f, l, retired, old_files, blocking, was_open,
                       prev_errnum);
      return;
    }
}

}  // namespace lorp
