#include "src/follow/recheck.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open_safer.hpp"
#include "lib/quotearg.hpp"
#include "src/follow/file_spec.hpp"
#include "src/output/output.hpp"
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

}  // namespace

void
recheck (File_spec *f, bool blocking)
{
  bool ok = true;
  const bool is_stdin = std::strcmp (f->name, "-") == 0;
  const bool was_lorpable = f->lorpable;
  const int prev_errnum = f->errnum;
  const char *name = pretty_name (f);
  struct stat new_stats;
  bool new_file = false;

  int fd = (is_stdin ? STDIN_FILENO
                     : open_safer (f->name,
                                   O_RDONLY | (blocking ? 0 : O_NONBLOCK)));
  const int open_errno = errno;

  assert (valid_file_spec (f));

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
      close_fd (f->fd, name);
      f->fd = -1;
    }
  else if (prev_errnum != 0 && prev_errnum != ENOENT)
    {
      new_file = true;
      assert (f->fd == -1);
      error (0, 0, _("%s has become accessible"), quote (name));
    }
  else if (f->ino != new_stats.st_ino || f->dev != new_stats.st_dev)
    {
      new_file = true;
      if (f->fd == -1)
        error (0, 0, _("%s has appeared;  following end of new file"),
               quote (name));
      else
        {
          close_fd (f->fd, name);
          error (0, 0, _("%s has been replaced;  following end of new file"),
                 quote (name));
        }
    }
  else if (f->fd == -1)
    // The name came back with the identity it had, as when an inode number
    // is reused: follow it again without a notice.
    new_file = true;
  else
    close_fd (fd, name);

  if (new_file)
    {
      // A new file is shown from its first byte: the next pass sees size 0
      // and copies everything it holds.
      record_open_fd (f, fd, 0, &new_stats, is_stdin ? -1 : blocking);
      xlseek (fd, 0, SEEK_SET, name);
    }
}

}  // namespace lorp
