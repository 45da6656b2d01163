#include "src/follow/retired.hpp"

#include <algorithm>
#include <cassert>
#include <unistd.h>

#include "lib/error.hpp"
#include "lib/quotearg.hpp"
#include "src/file_spec.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

bool
same_identity (const Retired_file &r, dev_t dev, ino_t ino)
{
  return r.dev == dev && r.ino == ino;
}

// Whether a full pass finds the retired file as quiet as the one before
// did, often enough in a row (max_n_unchanged_stats_between_opens, at
// least once) for it to be closed.  What was copied in between does not
// count: a writer that appends at least once per interval keeps it open.
bool
quiet_long_enough (Retired_file *r, const struct stat *stats)
{
  return note_pass (&r->pass, r->dev, r->ino, stats->st_size,
                    get_stat_mtime (stats))
         && r->pass.n_unchanged_stats
                >= std::max<std::uintmax_t> (
                    max_n_unchanged_stats_between_opens, 1);
}

// A retired file's turn: what a writer appended is shown under its
// record, held back as hold says.  false when it is to be closed: it
// shrank (its name is no longer its own, and what it holds now is not the
// record's; a line it held goes with it), or full passes found it quiet
// long enough (a line it held goes out first).
bool
read_retired (Retired_file *r, Output_to to, bool full_pass, bool *produced,
              const Line_hold *hold)
{
  struct stat stats;
  if (fstat (r->fd, &stats) != 0
      || (S_ISREG (r->mode) && stats.st_size < r->size))
    return false;
  const bool quiet = full_pass && quiet_long_enough (r, &stats);
  if (!release_due (r->unfinished, hold, quiet)
      && unchanged (r->mode, r->size + r->unfinished.n_bytes, r->mtime,
                    &stats))
    return !quiet;
  r->mtime = get_stat_mtime (&stats);
  r->mode = stats.st_mode;
  const std::uintmax_t n = copy_open_file (
      {r->fd, &r->offset, &r->size, &r->unfinished}, &stats,
      quiet ? nullptr : hold, to);
  *produced |= n != 0;
  return !quiet;
}

// Read the oldest retired file to its end and close it.
bool
drain_oldest (File_spec *f, Retired_files *kept, Output_to to)
{
  bool produced = false;
  (void)read_retired (&kept->files[0], to, false, &produced, nullptr);
  close_retired (f, kept, 0);
  return produced;
}

}  // namespace

bool
note_pass (Pass_view *v, dev_t dev, ino_t ino, off_t size, timespec mtime)
{
  const bool same = v->passed && v->dev == dev && v->ino == ino
                    && v->size == size && same_mtime (v->mtime, mtime);
  *v = {true, dev, ino, size, mtime, same ? v->n_unchanged_stats + 1 : 0};
  return same;
}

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
  kept->changes.joined.push_back (r.id);
  f->fd = -1;
  f->unfinished = {};
  assert (valid_retired (f, kept));
}

void
take_file (File_spec *f, Retired_files *kept, int fd, const struct stat *st,
           off_t start, bool blocking, const char *message)
{
  for (std::size_t k = 0; k < kept->files.size (); k++)
    if (same_identity (kept->files[k], st->st_dev, st->st_ino))
      {
        const Retired_file r = kept->files[k];
        kept->files.erase (kept->files.begin () + k);
        kept->changes.left.push_back (r.id);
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
  kept->changes.left.push_back (kept->files[k].id);
  kept->files.erase (kept->files.begin () + k);
}

std::size_t
n_open_files (const File_spec *f, const Retired_files *kept)
{
  return (f->fd >= 0 ? 1 : 0) + kept->files.size ();
}

const Line_hold *
hold_for (const Retired_files *kept, const Line_hold *hold)
{
  return kept->files.empty () ? nullptr : hold;
}

bool
read_retired_files (File_spec *f, Retired_files *kept, Output_to to,
                    bool full_pass, const Line_hold *hold)
{
  bool produced = false;
  for (std::size_t k = 0; k < kept->files.size ();)
    if (read_retired (&kept->files[k], to, full_pass, &produced, hold))
      k++;
    else
      close_retired (f, kept, k);
  return produced;
}

bool
settle_retired (File_spec *f, Retired_files *kept, Output_to to,
                std::size_t keep)
{
  bool produced = false;
  while (kept->files.size () > keep)
    produced |= drain_oldest (f, kept, to);
  return produced;
}

bool
give_back_descriptor (File_spec *f, Retired_files *kept, Output_to to,
                      bool *produced)
{
  if (kept->files.empty ())
    return false;
  *produced |= drain_oldest (f, kept, to);
  return true;
}

bool
release_retired_lines (File_spec *f, Retired_files *kept, Output_to to)
{
  bool produced = false;
  for (std::size_t k = 0; k < kept->files.size ();)
    if (kept->files[k].unfinished.n_bytes == 0
        || read_retired (&kept->files[k], to, false, &produced, nullptr))
      k++;
    else
      close_retired (f, kept, k);
  return produced;
}

bool
retired_hold_a_line (const Retired_files *kept)
{
  for (const Retired_file &r : kept->files)
    if (r.unfinished.n_bytes != 0)
      return true;
  return false;
}

void
take_earlier_release (const Retired_files *kept, timespec interval,
                      timespec *first)
{
  for (const Retired_file &r : kept->files)
    take_earlier_release (r.unfinished, interval, first);
}

// The grace of a name: the file retired at its end goes on with the quiet
// passes that found it before, in the grace too, so that it is closed,
// and a name removed for good ends the run, as soon after the removal as
// if it had been retired at once.
void
count_quiet_from (Retired_files *kept, std::size_t before, const Pass_view &v)
{
  if (kept->files.size () <= before || !v.passed)
    return;
  Retired_file &r = kept->files.back ();
  if (r.pass.passed || r.dev != v.dev || r.ino != v.ino)
    return;
  r.pass = v;
}

bool
valid_retired (const File_spec *f, const Retired_files *kept)
{
  const std::vector<Retired_file> &v = kept->files;
  for (std::size_t a = 0; a < v.size (); a++)
    {
      // After retire_current the record still has the newest retired file's identity, so that
      // comparison counts only while it has a descriptor.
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
