#include "src/follow/retired.hpp"

#include <cassert>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/quotearg.hpp"
#include "src/file_spec.hpp"
#include "src/output/primitives.hpp"

namespace lorp {

namespace {

bool
same_identity (const Retired_file &r, dev_t dev, ino_t ino)
{
  return r.dev == dev && r.ino == ino;
}

}  // namespace

void
retire_current (File_spec *f, Retired_files *kept)
{
  assert (f->fd >= 0);
  Retired_file r;
  r.fd = f->fd;
  r.size = f->size;
  r.offset = f->offset;
  r.mtime = f->mtime;
  r.dev = f->dev;
  r.ino = f->ino;
  r.mode = f->mode;
  r.unfinished = f->unfinished;
  r.id = kept->next_id++;
  kept->files.push_back (r);
  f->fd = -1;
  f->unfinished = {};
  assert (valid_retired (f, kept));
}

void
take_file (File_spec *f, Retired_files *kept, int fd, const struct stat *st,
           off_t start, int blocking, const char *message)
{
  for (std::size_t k = 0; k < kept->files.size (); k++)
    if (same_identity (kept->files[k], st->st_dev, st->st_ino))
      {
        const Retired_file r = kept->files[k];
        kept->files.erase (kept->files.begin () + k);
        close_fd (fd, pretty_name (f));
        if (f->fd >= 0)
          retire_current (f, kept);
        record_open_fd (f, r.fd, r.size, st, 0);
        // Where it stood and what it was when it was last looked at: what
        // it gained since is the next status query's.
        f->offset = r.offset;
        f->mtime = r.mtime;
        f->mode = r.mode;
        f->unfinished = r.unfinished;
        f->errnum = 0;
        assert (valid_retired (f, kept));
        return;
      }
  if (f->fd >= 0)
    retire_current (f, kept);
  if (message)
    error (0, 0, message, quote (pretty_name (f)));
  record_open_fd (f, fd, start, st, blocking);
  f->errnum = 0;
  xlseek (fd, start, SEEK_SET, pretty_name (f));
  assert (valid_retired (f, kept));
}

void
close_retired (File_spec *f, Retired_files *kept, std::size_t k)
{
  close_fd (kept->files[k].fd, pretty_name (f));
  kept->files.erase (kept->files.begin () + k);
}

bool
valid_retired (const File_spec *f, const Retired_files *kept)
{
  const std::vector<Retired_file> &v = kept->files;
  for (std::size_t a = 0; a < v.size (); a++)
    {
      if (v[a].fd < 0 || v[a].id == 0 || v[a].id >= kept->next_id
          || (a > 0 && v[a - 1].id >= v[a].id)
          || (f->fd >= 0 && same_identity (v[a], f->dev, f->ino)))
        return false;
      for (std::size_t b = a + 1; b < v.size (); b++)
        if (same_identity (v[a], v[b].dev, v[b].ino))
          return false;
    }
  return true;
}

}  // namespace lorp
