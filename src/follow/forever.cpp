#include "src/follow/forever.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "src/file_spec.hpp"
#include "src/follow/recheck.hpp"
#include "src/follow/wait.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

bool
same_mtime (timespec a, timespec b)
{
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A single non-regular file followed by descriptor, with no process to
// watch, can wait in read; everything else has to poll.
bool
use_blocking_reads (const File_spec *f, std::size_t n_files)
{
  return pid == 0 && follow_mode == Follow_descriptor && n_files == 1
         && !S_ISREG (f[0].mode);
}

// Bring the descriptor's O_NONBLOCK in line with the loop's mode.  The flag
// is only ever added, so a descriptor inherited nonblocking stays so.
void
set_blocking_mode (File_spec *f, bool blocking, const char *name)
{
  const int old_flags = fcntl (f->fd, F_GETFL);
  const int new_flags = old_flags | (blocking ? 0 : O_NONBLOCK);
  if (old_flags < 0
      || (new_flags != old_flags && fcntl (f->fd, F_SETFL, new_flags) == -1))
    {
      // Some file systems refuse O_NONBLOCK on regular files; reading them
      // never blocks anyway, so try again next pass instead of giving up.
      if (S_ISREG (f->mode) && errno == EPERM)
        return;
      error (EXIT_FAILURE, errno, _("%s: cannot change nonblocking mode"),
             name);
    }
  f->blocking = blocking;
}

// The index of the last record whose header lorp_file printed, or n_files
// when it printed none.
std::size_t
last_header_shown (const File_spec *f, std::size_t n_files)
{
  for (std::size_t i = n_files; i-- > 0;)
    if (f[i].header_printed)
      return i;
  return n_files;
}

// Whether f, open and nonblocking, looks the same as at the last pass.
bool
unchanged (const File_spec *f, const struct stat *stats)
{
  return f->mode == stats->st_mode
         && (!S_ISREG (stats->st_mode) || f->size == stats->st_size)
         && same_mtime (f->mtime, get_stat_mtime (stats));
}

// The status query of an open nonblocking record.  When it fails the record
// is closed, and the re-check by name takes over from the next pass on.
bool
query_status (File_spec *f, const char *name, struct stat *stats)
{
  if (fstat (f->fd, stats) == 0)
    return true;
  const int err = errno;
  const int fd = f->fd;
  f->fd = -1;
  f->errnum = err;
  error (0, err, "%s", name);
  // A plain close: even descriptor 0 is not worth keeping now.
  close (fd);
  return false;
}

// One more unchanged look at the file.  Following by name, enough of them
// in a row make the name worth opening again; only a turn that stands for
// a pass counts (counts_as_pass).
void
count_unchanged (File_spec *f, bool counts_as_pass)
{
  if (counts_as_pass
      && max_n_unchanged_stats_between_opens <= f->n_unchanged_stats++
      && follow_mode == Follow_name)
    {
      recheck (f, f->blocking);
      f->n_unchanged_stats = 0;
    }
}

void
take_new_status (File_spec *f, const struct stat *stats)
{
  f->mtime = get_stat_mtime (stats);
  f->mode = stats->st_mode;
  f->n_unchanged_stats = 0;
}

// A regular file (by the mode it had) now shorter than what was shown of it.
bool
truncated (mode_t old_mode, const File_spec *f, const struct stat *stats)
{
  return S_ISREG (old_mode) && stats->st_size < f->size;
}

// Go on from the new end: what the file holds now was written before the
// notice and is never shown.
void
follow_truncated_file (File_spec *f, std::size_t i, std::size_t *last,
                       const char *name, const struct stat *stats)
{
  error (0, 0, _("%s: file truncated"), name);
  *last = i;
  xlseek (f->fd, stats->st_size, SEEK_SET, name);
  f->size = stats->st_size;
  // The start point lay in what the file held before.
  f->n_units_to_skip = 0;
}

// Output moves to record i: its header, when headers are shown.
void
switch_output_to (std::size_t i, std::size_t *last, const char *name)
{
  if (i == *last)
    return;
  if (print_headers)
    write_header (name);
  *last = i;
}

// Copy what the record's file gained; stats is its fresh status, or null
// for a record read in blocking mode.  Whether anything was copied.
bool
copy_growth (File_spec *f, const char *name, const struct stat *stats)
{
  std::uintmax_t bytes_read = 0;
  if (f->n_units_to_skip != 0)
    bytes_read
        = skip_to_start (name, f->fd, &f->n_units_to_skip, f->blocking != 0);
  // A blocking descriptor gets one read per turn, which the skip may have
  // taken already.
  if (f->n_units_to_skip == 0 && !(f->blocking != 0 && bytes_read != 0))
    {
      const std::uintmax_t n = f->blocking ? DUMP_ONE_BLOCK : DUMP_TO_END;
      bytes_read += dump_remainder (name, f->fd, n);
    }
  if (stats && S_ISREG (stats->st_mode))
    {
      // The descriptor may stand beyond the end of the file (a start offset
      // past it): count only what the file holds, so that an untouched file
      // stays unchanged and the next growth is neither a false truncation
      // nor shown from too early.  A copy that read something stopped at
      // the end of the file, so its offset is a size the file really had.
      const off_t pos = xlseek (f->fd, 0, SEEK_CUR, name);
      f->size = bytes_read != 0 ? pos : std::min (pos, stats->st_size);
    }
  else
    f->size += bytes_read;
  return bytes_read != 0;
}

// One record's turn in a pass, or on its own between passes; whether it
// produced data.
bool
follow_record (File_spec *f, std::size_t i, bool blocking, std::size_t *last,
               bool counts_as_pass)
{
  if (f->ignore)
    return false;
  if (f->fd < 0)
    {
      recheck (f, blocking);
      return false;
    }

  const char *name = pretty_name (f);
  if (f->blocking != blocking)
    set_blocking_mode (f, blocking, name);
  if (f->blocking != 0)
    return copy_growth (f, name, nullptr);

  struct stat stats;
  if (!query_status (f, name, &stats))
    return false;
  if (unchanged (f, &stats))
    {
      count_unchanged (f, counts_as_pass);
      return false;
    }
  const mode_t old_mode = f->mode;
  take_new_status (f, &stats);
  if (truncated (old_mode, f, &stats))
    {
      follow_truncated_file (f, i, last, name, &stats);
      return false;
    }
  switch_output_to (i, last, name);
  return copy_growth (f, name, &stats);
}

// What the loop keeps from one round to the next.
struct Loop_state
{
  bool blocking;
  bool writer_is_dead;
  // The record whose output, header or notice came last.
  std::size_t last;
  // What the next round is: a full pass, or the turns below.
  bool full_pass;
  std::vector<Turn> turns;
  // The records that produced data in the round just run.
  std::vector<std::size_t> producers;
  // Some record lost its descriptor in the round: only then can the run
  // have run out of files.
  bool lost;
  // The round was the one more turn that follows a round with data.
  bool again;
};

void
flush_or_die ()
{
  if (fflush (stdout) != 0)
    write_failed (errno);
}

// A process we may not signal still exists.
bool
writer_died ()
{
  return pid != 0 && kill (pid, 0) != 0 && errno != EPERM;
}

void
run_full_pass (File_spec *f, std::size_t n_files, Loop_state *s,
               Follow_wait *w)
{
  begin_full_pass (w, f);
  for (std::size_t i = 0; i < n_files; i++)
    {
      if (follow_record (&f[i], i, s->blocking, &s->last, true))
        s->producers.push_back (i);
      update_record_watch (w, f, i, true);
    }
  end_full_pass (w);
  s->lost = true;
}

void
run_turns (File_spec *f, Loop_state *s, Follow_wait *w)
{
  for (const Turn &t : s->turns)
    {
      if (follow_record (&f[t.i], t.i, s->blocking, &s->last, t.self))
        s->producers.push_back (t.i);
      update_record_watch (w, f, t.i, false);
      s->lost |= f[t.i].fd < 0;
    }
}

// Right after a round with data: the polling mode passes again at once, so
// that a growing file is drained pass after pass without sleeping; the
// event mode gives the records that produced data one more turn, then
// pauses whatever that turn copied, unless the watched process is dead
// and the files are drained until they give no more.  Whether the next
// round is set up.
bool
go_on_at_once (Loop_state *s, const Follow_wait *w)
{
  if (s->producers.empty ())
    return false;
  if (!waiting_for_events (w))
    {
      // Blocking reads show what each read gave at once.
      if (s->blocking)
        flush_or_die ();
      s->full_pass = true;
      return true;
    }
  if (s->again && !s->writer_is_dead)
    return false;
  s->turns.clear ();
  for (const std::size_t i : s->producers)
    s->turns.push_back ({i, false});
  s->full_pass = false;
  s->again = true;
  return true;
}

// The one follow loop.  A round is a full pass over every record, or the
// turns for the records that events named; without events every round is
// a full pass, and the pause the plain sleep of the interval.
void
follow (File_spec *f, std::size_t n_files, Loop_state *s, Follow_wait *w)
{
  s->full_pass = true;
  s->again = false;
  for (;;)
    {
      s->producers.clear ();
      s->lost = false;
      if (s->full_pass)
        run_full_pass (f, n_files, s, w);
      else
        run_turns (f, s, w);

      if (s->lost && !any_live_files (f, n_files))
        {
          error (0, 0, _("no files remaining"));
          return;
        }
      if (go_on_at_once (s, w))
        continue;
      s->again = false;

      // What this round copied is seen before the pause.
      flush_or_die ();

      // The watched process is only looked at after a round without data;
      // once it is dead, a full pass without a pause drains the files.
      if (s->producers.empty ())
        {
          if (s->writer_is_dead)
            return;
          s->writer_is_dead = writer_died ();
          if (s->writer_is_dead)
            {
              s->full_pass = true;
              continue;
            }
        }

      const Wake wake = pause_until_change (w, f);
      if (wake == Wake::sleep_failed)
        error (EXIT_FAILURE, errno, _("cannot read realtime clock"));
      s->full_pass = wake == Wake::full_pass;
      if (!s->full_pass)
        take_turns (w, &s->turns);
    }
}

}  // namespace

std::size_t
ignore_fifo_and_pipe (File_spec *f, std::size_t n_files)
{
  std::size_t n_viable = 0;
  for (std::size_t i = 0; i < n_files; i++)
    {
      const bool is_a_stdin_pipe = is_stdin (f[i].name)
                                   && !f[i].ignore && f[i].fd >= 0
                                   && S_ISFIFO (f[i].mode);
      if (is_a_stdin_pipe)
        f[i].ignore = true;
      else
        n_viable++;
    }
  return n_viable;
}

bool
any_live_files (const File_spec *f, std::size_t n_files)
{
  if (reopen_inaccessible_files && follow_mode == Follow_name)
    return true;
  for (std::size_t i = 0; i < n_files; i++)
    {
      if (f[i].fd >= 0)
        return true;
      if (reopen_inaccessible_files && follow_mode == Follow_descriptor
          && !f[i].ignore)
        return true;
    }
  return false;
}

void
lorp_forever (File_spec *f, std::size_t n_files, double sleep_interval)
{
  Loop_state s = {};
  s.blocking = use_blocking_reads (f, n_files);
  s.last = last_header_shown (f, n_files);

  // The first blocking read may wait for a long time: what the initial
  // output left in the buffer must be seen before it.
  if (s.blocking)
    flush_or_die ();

  Follow_wait waiter;
  start_follow_wait (&waiter, f, n_files, sleep_interval, s.blocking);
  follow (f, n_files, &s, &waiter);
}

}  // namespace lorp
