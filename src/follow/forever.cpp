#include "src/follow/forever.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/error.hpp"
#include "lib/dtotimespec.hpp"
#include "lib/gettext.hpp"
#include "lib/timespec.hpp"
#include "src/file_spec.hpp"
#include "lib/open_safer.hpp"
#include "src/follow/backoff.hpp"
#include "src/follow/events.hpp"
#include "src/follow/quiet.hpp"
#include "src/follow/recheck.hpp"
#include "src/follow/retired.hpp"
#include "src/follow/wait.hpp"
#include "src/follow/watches.hpp"
#include "src/output/primitives.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// A single non-regular file followed by descriptor, with no process to
// watch, can wait in read; everything else has to poll.
bool
use_blocking_reads (const File_spec *f, std::size_t n_files)
{
  return pid.empty () && follow_mode == Follow_descriptor && n_files == 1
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
  f->unfinished = {};
  f->errnum = err;
  error (0, err, "%s", name);
  // A plain close: even descriptor 0 is not worth keeping now.
  close (fd);
  return false;
}

// One more unchanged look at the file.  Following by name, enough of them
// in a row make the name worth opening again, in the loop's blocking
// mode; only a turn that stands for a pass counts (counts_as_pass).
void
count_unchanged (File_spec *f, bool blocking, bool counts_as_pass,
                 Retired_files *retired, Old_files old_files)
{
  if (counts_as_pass
      && max_n_unchanged_stats_between_opens <= f->n_unchanged_stats++
      && follow_mode == Follow_name)
    {
      recheck (f, blocking, retired, old_files);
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
follow_truncated_file (File_spec *f, const char *name,
                       const struct stat *stats)
{
  // The notice goes to standard error only: what the file gains next
  // still needs its header on standard output when other output came last.
  error (0, 0, _("%s: file truncated"), name);
  xlseek (f->fd, stats->st_size, SEEK_SET, name);
  f->size = stats->st_size;
  f->offset = stats->st_size;
  f->unfinished = {};
  // The start point lay in what the file held before.
  f->n_units_to_skip = 0;
}

// Copy what the record's file gained; stats is its fresh status, or null
// for a record read in blocking mode.  Whether anything was copied.
bool
copy_growth (File_spec *f, const struct stat *stats, const Line_hold *hold,
             Output_to to)
{
  std::uintmax_t bytes_read = 0;
  if (f->n_units_to_skip != 0)
    {
      if (stats)
        switch_output_to (to);
      bytes_read = skip_to_start (to.name, f->fd, &f->n_units_to_skip,
                                  growth_skip (f));
      account_read (&f->offset, &f->size, bytes_read, stats);
    }
  // A blocking descriptor gets one read per turn, which the skip may have
  // taken already.
  if (f->n_units_to_skip != 0 || (!stats && bytes_read != 0))
    return bytes_read != 0;
  if (!stats)
    {
      bytes_read = dump_follow_copy (to.name, f->fd, DUMP_ONE_BLOCK);
      account_read (&f->offset, &f->size, bytes_read, stats);
      return bytes_read != 0;
    }
  return copy_open_file ({f->fd, &f->offset, &f->size, &f->unfinished},
                         stats, hold, to)
             + bytes_read
         != 0;
}

// A turn between passes of a regular file that the reports say was
// written, or a turn of a device in the event mode: the read comes first,
// and the status query only when it finds nothing, to tell a truncation
// from a file that did not grow.  A file cut below where the descriptor
// stands reads nothing, so the query still sees every truncation that it
// would have seen first.  Not while a start offset is still to be skipped
// or a line is held back: those copies need the file's size.  Whether the
// read found something.
bool
copied_before_query (File_spec *f, Output_to to, const Line_hold *hold)
{
  const bool device = input_device_type (f->mode);
  if (!(S_ISREG (f->mode) || device) || f->n_units_to_skip != 0 || hold
      || f->unfinished.n_bytes != 0)
    return false;
  const char *header = to.i != *to.last && print_headers ? to.name : nullptr;
  const std::uintmax_t n = dump_follow_growth (to.name, f->fd, header);
  if (n == 0)
    return false;
  *to.last = to.i;
  f->offset += n;
  f->n_unchanged_stats = 0;
  // A device's size counts what was shown of it.
  if (device)
    {
      f->size += n;
      return true;
    }
  f->size = f->offset;
  // The time of the write just read is not known: the next status query
  // gives it, and a time after this read is a change of its own (a touch).
  if (clock_gettime (CLOCK_REALTIME, &f->read_at) != 0)
    {
      f->read_at = {0, 0};
      struct stat stats;
      if (query_status (f, to.name, &stats))
        f->mtime = get_stat_mtime (&stats);
    }
  return true;
}

// The first status query after a read that came first (stats): a file
// that still holds what was shown of it, last written between the time
// known before that read and the read, has the time of the write that was
// read, which is no change.  A time set back (a touch with a date) or
// after the read is a change of its own.
void
take_time_of_read (File_spec *f, const struct stat *stats)
{
  const timespec mtime = get_stat_mtime (stats);
  if (!timespec_is_zero (f->read_at) && stats->st_mode == f->mode
      && stats->st_size == f->size && !timespec_earlier (mtime, f->mtime)
      && !timespec_earlier (f->read_at, mtime))
    f->mtime = mtime;
  f->read_at = {0, 0};
}

// The turn of record f's current file, in a pass or on its own between
// passes, in the loop's blocking mode; whether it produced data, which
// goes out through to.  A re-check of its name deals with its old file as
// old_files says.  hold: while the record reads more than one file, or
// null.  read_first: a turn between passes that no report of the file's
// attributes brought (copied_before_query).  *unlinked, when given and
// the file's status was asked: whether the file had lost its last link.
bool
follow_record (File_spec *f, Output_to to, bool blocking, bool counts_as_pass,
               Retired_files *retired, Old_files old_files,
               const Line_hold *hold, bool *unlinked = nullptr,
               bool read_first = false)
{
  if (f->ignore)
    return false;
  if (f->fd < 0)
    {
      recheck (f, blocking, retired, old_files);
      return false;
    }

  const char *name = pretty_name (f);
  if (f->blocking != blocking)
    set_blocking_mode (f, blocking, name);
  if (f->blocking != 0)
    return copy_growth (f, nullptr, nullptr, to);

  if (read_first && copied_before_query (f, to, hold))
    return true;
  struct stat stats;
  if (!query_status (f, name, &stats))
    return false;
  take_time_of_read (f, &stats);
  if (unlinked)
    *unlinked = stats.st_nlink == 0;
  // A held line counts as seen: the file is unchanged until it grows.
  if (!release_due (f->unfinished, hold, false)
      && unchanged (f->mode, f->size + f->unfinished.n_bytes, f->mtime,
                    &stats))
    {
      count_unchanged (f, blocking, counts_as_pass, retired, old_files);
      return false;
    }
  const mode_t old_mode = f->mode;
  take_new_status (f, &stats);
  if (truncated (old_mode, f, &stats))
    {
      follow_truncated_file (f, name, &stats);
      return false;
    }
  return copy_growth (f, &stats, hold, to);
}

// Every line the record holds back goes out as it is.
bool
release_held_lines (File_spec *f, Retired_files *kept, Output_to to,
                    bool blocking)
{
  bool produced = release_retired_lines (f, kept, to);
  if (f->fd >= 0 && f->unfinished.n_bytes != 0)
    produced |= follow_record (f, to, blocking, false, kept, Old_files::close,
                               nullptr);
  return produced;
}

// Whether any file of the record holds a line back.
bool
holds_a_line (const File_spec *f, const Retired_files *kept)
{
  return (f->fd >= 0 && f->unfinished.n_bytes != 0)
         || retired_hold_a_line (kept);
}

// Open the record's name now; a lack of descriptors costs its oldest
// retired file.  -1 when the name cannot be opened.
int
open_name (File_spec *f, Retired_files *kept, Output_to to, bool *produced)
{
  for (;;)
    {
      const int fd = open_safer (f->name, O_RDONLY | O_NONBLOCK);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)
          || !give_back_descriptor (f, kept, to, produced))
        return fd;
    }
}

// Open the record's name and query what it leads to (*st); -1 when
// either fails.
int
open_and_query (File_spec *f, Retired_files *kept, Output_to to,
                bool *produced, struct stat *st)
{
  const int fd = open_name (f, kept, to, produced);
  if (fd >= 0 && fstat (fd, st) != 0)
    {
      close (fd);
      return -1;
    }
  return fd;
}

// A followable file other than the record's current one.
bool
other_followable_file (const File_spec *f, const struct stat *st)
{
  return followable_type (st->st_mode)
         && (st->st_dev != f->dev || st->st_ino != f->ino);
}

// The record's name, open on fd (status st): a followable file other than
// the current one is taken, after the current one is read to its end but
// for its unfinished line; from now on the record reads more than one
// file.  Otherwise fd is closed.
bool
take_name (File_spec *f, Retired_files *kept, Output_to to, int fd,
           const struct stat *st, const Line_hold *hold)
{
  const char *name = pretty_name (f);
  if (!other_followable_file (f, st))
    {
      close_fd (fd, name);
      return false;
    }
  const bool produced
      = follow_record (f, to, false, false, kept, Old_files::close, hold);
  if (f->fd < 0)
    {
      close_fd (fd, name);
      return produced;
    }
  take_file (f, kept, fd, st, 0, false,
             _("%s has been replaced;  following end of new file"));
  return produced;
}

// Whether the record's name, which no descriptor was left to open, still
// leads to the file it follows.
bool
still_leads_to_its_file (const File_spec *f, int open_errno)
{
  struct stat st;
  return (open_errno == EMFILE || open_errno == ENFILE)
         && stat (f->name, &st) == 0 && st.st_dev == f->dev
         && st.st_ino == f->ino;
}

// A report says that a file took the record's name, or that its file moved
// away: the name is looked up at once.  When it cannot be opened nothing
// changes now, and the next full pass looks up every name, as after lost
// reports; unless the lack of a descriptor was all, and the name still
// leads to the file followed, as a look without one shows: passes that
// look up every name would only fail alike until a descriptor comes free.
bool
look_up_name (File_spec *f, Retired_files *kept, Output_to to,
              Follow_wait *w, const Line_hold *hold)
{
  bool produced = false;
  struct stat st;
  const int fd = open_and_query (f, kept, to, &produced, &st);
  if (fd < 0)
    {
      if (!still_leads_to_its_file (f, errno))
        look_up_all_at_next_pass (&w->watches);
      return produced;
    }
  return take_name (f, kept, to, fd, &st, hold) || produced;
}

// A polled record's name, looked up in a pass: one stat, and only when it
// leads to another followable file an open, which takes that file as a
// report would.  A name that is missing or leads nowhere followable is for
// the re-check that unchanged passes bring, as before; one that fails to
// open is looked up again in the next pass that looks up names.
bool
look_up_polled_name (File_spec *f, Retired_files *kept, Output_to to,
                     const Line_hold *hold, Follow_wait *w)
{
  struct stat st;
  const bool found = stat (f->name, &st) == 0;
  name_looked_up (&w->watches, f, to.i, found ? &st : nullptr);
  if (!found || !other_followable_file (f, &st))
    return false;
  bool produced = false;
  const int fd = open_and_query (f, kept, to, &produced, &st);
  if (fd < 0)
    return produced;
  return take_name (f, kept, to, fd, &st, hold) || produced;
}

// An open record that follows its name, whose name a lookup may find
// taken by another file.
bool
open_by_name (const File_spec *f)
{
  return follow_mode == Follow_name && f->fd >= 0 && !f->ignore
         && !is_stdin (f->name);
}

double
seconds_of (timespec t)
{
  return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) / 1e9;
}

// How many whole intervals have passed from since to the round's time.
std::uintmax_t
quiet_intervals (timespec since, const Line_hold &hold)
{
  const double interval = seconds_of (hold.interval);
  if (interval <= 0)
    return 0;
  return static_cast<std::uintmax_t> (
      seconds_of (timespec_time_left (hold.now, since)) / interval);
}

// What the loop keeps from one round to the next.
struct Loop_state
{
  bool blocking;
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
  // Per record, the files it still drains (following by name), and what
  // the last full pass found of its current file.
  std::vector<Retired_files> retired;
  std::vector<Pass_view> passes;
  // Per record, when its file was last found changed (the round's time):
  // for a record that no pass looks at, how long its file has been quiet.
  std::vector<timespec> changed_at;
  // Whether the current pass stands for an interval: the first after a
  // pause, or, while passes drain without pausing, one an interval after
  // the last such.  Only then do polled records look up their names and
  // their retired files count as quiet: a pass right after one that
  // copied data would find every file unchanged.
  bool paused = true;
  timespec last_interval_pass = {0, 0};
  bool interval_pass = false;
  // Names that could not be opened for lack of descriptors, and whether a
  // turn of this round gave a descriptor back.
  Open_backoff backoff;
  bool freed = false;
  // The polled records that the next pass only has to query.
  Quiet_looks quiet;
  // The time of the round, for the lines held back; and the records that
  // hold one, each once.
  Line_hold hold;
  std::vector<std::size_t> holding;
};

// Record i holds a line back or not, after its turn.
void
note_holding (Loop_state *s, std::size_t i, bool holds)
{
  const auto at = std::find (s->holding.begin (), s->holding.end (), i);
  if (holds && at == s->holding.end ())
    s->holding.push_back (i);
  else if (!holds && at != s->holding.end ())
    s->holding.erase (at);
}

// The descriptors that the record holds: its file's, a held one's and its
// retired files'.
std::size_t
descriptors_held (const File_spec *f, const Retired_files *kept)
{
  return n_open_files (f, kept) + (f->held_fd >= 0 ? 1 : 0);
}

// The turn of a closed record's name waits while it backs off from a lack
// of descriptors; a try then says how long it waits next.
bool
follow_or_retry (File_spec *f, std::size_t i, Output_to to,
                 bool counts_as_pass, Old_files old_files, Loop_state *s,
                 bool *unlinked, bool read_first)
{
  Retired_files *kept = &s->retired[i];
  const bool closed = f->fd < 0 && !f->ignore;
  if (closed && !open_due (&s->backoff, i, s->hold.now))
    return false;
  const bool produced
      = follow_record (f, to, s->blocking, counts_as_pass, kept, old_files,
                       hold_for (kept, &s->hold), unlinked, read_first);
  const bool lacking = f->fd < 0 && !f->ignore
                       && (f->errnum == EMFILE || f->errnum == ENFILE);
  if (lacking || waits (&s->backoff, i))
    note_open (&s->backoff, i, lacking, s->hold.now);
  return produced;
}

// A record's turn: its retired files, oldest first, then its current
// file, after a lookup of its name when the turn says so (or, polled, when
// the pass does).  Whether it produced data.
bool
take_turn (File_spec *f, const Turn &t, Loop_state *s, bool full_pass,
           Follow_wait *w)
{
  const std::size_t i = t.i;
  // The passes that found the record quiet counted for its file as its
  // turns would have: unchanged, and, by name, seen so by an interval's
  // pass.
  const std::uintmax_t quiet = forget_look (&s->quiet, i);
  f->n_unchanged_stats += quiet;
  s->passes[i].n_unchanged_stats += quiet;
  const Output_to to = {i, &s->last, pretty_name (f)};
  Retired_files *kept = &s->retired[i];
  const std::size_t held = descriptors_held (f, kept);
  const bool is_polled = record_polled (w, i);
  const bool interval_pass = full_pass && (!is_polled || s->interval_pass);
  bool produced = read_retired_files (f, kept, to, interval_pass, &s->hold);
  const Old_files old_files
      = follow_mode == Follow_name ? Old_files::retire : Old_files::close;
  const bool keeps = old_files == Old_files::retire;
  if (keeps && open_by_name (f))
    {
      // A report's lookup is made whether or not the record is also
      // polled: a record polled for a while (its link led nowhere, its
      // file could not be read) still has its directories watched.
      if (t.look_up && waiting_for_events (w))
        produced |= look_up_name (f, kept, to, w, &s->hold);
      else if (is_polled && interval_pass)
        produced |= look_up_polled_name (f, kept, to, &s->hold, w);
    }
  // A turn that may look the name up or re-check it asks the file's status
  // first: a file that the record gives up for another then goes with the
  // time of its last write.  In the event mode every turn of a device
  // reads first, since its status does not change as input comes (a
  // terminal's time stays put): the poll set says when it has input, and
  // the passes of one polled since a read found nothing look for more.
  const bool read_first
      = (!full_pass && !t.attributes && !t.look_up && !t.grace_over)
        || (waiting_for_events (w) && input_device_type (f->mode));
  // During its grace a name is looked up only at the grace's end, however
  // many passes find its file unchanged.
  bool unlinked = false;
  const bool counts_as_pass = full_pass && !in_grace (&w->watches, i);
  const std::size_t before = kept->files.size ();
  produced |= follow_or_retry (f, i, to, counts_as_pass, old_files, s,
                               &unlinked, read_first);
  // A name found missing after the passes that found its file unchanged:
  // the file, retired now, goes on with them, and is closed as soon as if
  // it had been retired when they began.
  if (keeps && f->fd < 0)
    count_quiet_from (kept, before, s->passes[i]);
  if (keeps && open_by_name (f))
    {
      const off_t seen_size = f->size + f->unfinished.n_bytes;
      Pass_view &v = s->passes[i];
      if (interval_pass)
        {
          if (!note_pass (&v, f->dev, f->ino, seen_size, f->mtime))
            s->changed_at[i] = s->hold.now;
        }
      else if (!v.passed || v.dev != f->dev || v.ino != f->ino
               || v.size != seen_size || !same_mtime (v.mtime, f->mtime))
        {
          v = {true, f->dev, f->ino, seen_size, f->mtime, 0};
          s->changed_at[i] = s->hold.now;
        }
      // A file whose permissions changed may be one the name no longer
      // opens: the passes that once found that out look only at polled
      // records now, so the report has the name looked up, after a grace
      // as for a name that was left.  The report may stand for a new
      // link count too (the kernel merges like reports that come one
      // after the other): a removal that its directory reports only a
      // moment later, whose name the next file of a rotation takes.
      const bool attributes_changed = t.attributes && !in_grace (&w->watches, i)
                                      && !record_polled (w, i);
      const bool recheck_now = t.grace_over;
      if (recheck_now)
        {
          // A record that no pass looks at counts the intervals its file
          // has been quiet instead of the passes that found it so, and a
          // file retired now goes on from there, as if passes had found
          // it unchanged.
          Pass_view seen = v;
          if (!full_pass && !record_polled (w, i))
            seen.n_unchanged_stats = std::max (
                seen.n_unchanged_stats,
                quiet_intervals (s->changed_at[i], s->hold));
          const std::size_t before = kept->files.size ();
          recheck (f, s->blocking, kept, old_files);
          count_quiet_from (kept, before, seen);
        }
      else if (unlinked || attributes_changed)
        name_left (&w->watches, i);
    }
  // Retired files beyond the bound go; all of them once the record is
  // given up.
  produced |= settle_retired (f, kept, to, f->ignore ? 0 : max_retired_files);
  // A record down to one file has no other file to switch to.
  if (n_open_files (f, kept) <= 1)
    produced |= release_held_lines (f, kept, to, s->blocking);
  note_holding (s, i, holds_a_line (f, kept));
  s->freed |= descriptors_held (f, kept) < held;
  assert (valid_retired (f, kept));
  return produced;
}

// Record t.i's turn, then its watches brought in line with it.
void
turn_and_watch (File_spec *f, const Turn &t, Loop_state *s, bool full_pass,
                Follow_wait *w)
{
  if (take_turn (&f[t.i], t, s, full_pass, w))
    s->producers.push_back (t.i);
  update_record_watch (w, f, &s->retired[t.i], t.i, full_pass);
}

// Whether record i's turn left it with nothing to do until its file's
// status, or the file its name leads to, changes: an open regular file
// shown up to what it holds, nothing held back or still to skip, no time
// of a read to settle, no retired file, and watches that passes do not
// renew.
bool
quiet_after_turn (const File_spec *f, const Loop_state *s,
                  const Follow_wait *w, std::size_t i)
{
  return (follow_mode == Follow_descriptor || open_by_name (f))
         && f->fd >= 0 && !f->ignore && S_ISREG (f->mode) && f->blocking == 0
         && f->n_units_to_skip == 0 && f->unfinished.n_bytes == 0
         && timespec_is_zero (f->read_at) && s->retired[i].files.empty ()
         && !waits (&s->backoff, i) && steadily_polled (&w->watches, f, i);
}

// How many passes may find record f's file unchanged before the one whose
// turn opens its name again (count_unchanged).
std::uintmax_t
passes_until_reopen (const File_spec *f)
{
  if (follow_mode != Follow_name)
    return std::numeric_limits<std::uintmax_t>::max ();
  return max_n_unchanged_stats_between_opens > f->n_unchanged_stats
             ? max_n_unchanged_stats_between_opens - f->n_unchanged_stats
             : 0;
}

// Every held line goes out: the loop ends.
void
release_all_held_lines (File_spec *f, Loop_state *s)
{
  for (const std::size_t i : s->holding)
    (void)release_held_lines (&f[i], &s->retired[i],
                              {i, &s->last, pretty_name (&f[i])}, s->blocking);
  s->holding.clear ();
}

// When the first line that record i holds back is due to go out, or zero
// when it holds none.
timespec
first_release (const File_spec *f, const Loop_state *s, std::size_t i)
{
  timespec first = {0, 0};
  if (f[i].fd >= 0)
    take_earlier_release (f[i].unfinished, s->hold.interval, &first);
  take_earlier_release (&s->retired[i], s->hold.interval, &first);
  return first;
}

// When the first of all held lines is due, or zero when none is held.
timespec
first_release (const File_spec *f, const Loop_state *s)
{
  timespec first = {0, 0};
  for (const std::size_t i : s->holding)
    {
      const timespec t = first_release (f, s, i);
      if (timespec_is_zero (first) || timespec_earlier (t, first))
        first = t;
    }
  return first;
}

// When the pause is to end with turns at the latest, or zero: the first
// held line's release, or the next round of tries of the names that wait
// for a descriptor, which no pass walks.
timespec
first_wake (const File_spec *f, const Loop_state *s)
{
  const timespec release = first_release (f, s);
  const timespec retry = next_round (&s->backoff);
  if (timespec_is_zero (release)
      || (!timespec_is_zero (retry) && timespec_earlier (retry, release)))
    return retry;
  return release;
}

// The time of the round, which the held lines are measured against.  A
// clock that fails lets every held line go out.
void
start_round (Loop_state *s)
{
  if (!monotonic_now (&s->hold.now))
    s->hold.now = {std::numeric_limits<time_t>::max (), 0};
}

// After a pause: the records whose held lines are due take a turn too, so
// that those lines go out without waiting for the next full pass.
void
add_release_turns (const File_spec *f, Loop_state *s)
{
  start_round (s);
  for (const std::size_t i : s->holding)
    {
      if (timespec_earlier (s->hold.now, first_release (f, s, i)))
        continue;
      const auto at = std::lower_bound (
          s->turns.begin (), s->turns.end (), i,
          [] (const Turn &t, std::size_t k) { return t.i < k; });
      if (at == s->turns.end () || at->i != i)
        s->turns.insert (at, {i});
    }
}

// Files retired and not yet closed: the run goes on while there are.
bool
any_retired (const Loop_state *s)
{
  for (const Retired_files &r : s->retired)
    if (!r.files.empty ())
      return true;
  return false;
}

void
flush_or_die ()
{
  if (fflush (stdout) != 0)
    write_failed (errno);
}

// Whether this pass stands for an interval (Loop_state::interval_pass).
bool
stands_for_an_interval (Loop_state *s)
{
  const timespec next = timespec_add_saturating (s->last_interval_pass,
                                                 s->hold.interval);
  if (!s->paused && timespec_earlier (s->hold.now, next))
    return false;
  s->paused = false;
  s->last_interval_pass = s->hold.now;
  return true;
}

// Lost reports and failed lookups cost one interval: this pass looks up
// every name.  In the event mode a pass otherwise covers only the records
// that reports do not cover, and those that reports named.
void
run_full_pass (File_spec *f, std::size_t n_files, Loop_state *s,
               Follow_wait *w)
{
  const bool every_record = begin_full_pass (w, f, &s->turns);
  s->interval_pass = stands_for_an_interval (s);
  if (every_record)
    {
      const bool look_up = take_look_up_due (&w->watches);
      for (std::size_t i = 0; i < n_files; i++)
        turn_and_watch (f, {i, look_up}, s, true, w);
    }
  else
    for (const Turn &t : s->turns)
      {
        // A quiet polled record costs its status query and nothing else.
        if (t.pass_only && still_quiet (&s->quiet, t.i, s->interval_pass))
          continue;
        turn_and_watch (f, t, s, t.pass, w);
        if (t.pass && quiet_after_turn (&f[t.i], s, w, t.i))
          note_quiet (&s->quiet, t.i, &f[t.i], follow_mode == Follow_name,
                      passes_until_reopen (&f[t.i]));
      }
#ifdef LORP_CHECK_INVARIANTS
  assert (valid_quiet (&s->quiet));
#endif
  end_full_pass (w);
  s->lost = true;
}

// Only full passes count towards unchanged files: a report about a file
// itself (moved, attributes) comes at any pace, and its name's change is
// seen through the directory's reports.
void
run_turns (File_spec *f, Loop_state *s, Follow_wait *w)
{
  for (const Turn &t : s->turns)
    {
      turn_and_watch (f, t, s, false, w);
      s->lost |= f[t.i].fd < 0;
    }
}

// The names that wait for a descriptor try again, in turn, until one still
// finds none: at once when the round gave a descriptor back, else when
// their back-off is over.  No pass walks them meanwhile.
void
retry_opens (File_spec *f, Loop_state *s, Follow_wait *w)
{
  if (s->freed)
    due_now (&s->backoff);
  s->freed = false;
  for (std::size_t i = next_waiting (&s->backoff, 0);
       i != no_record && round_due (&s->backoff, s->hold.now);
       i = next_waiting (&s->backoff, i + 1))
    {
      turn_and_watch (f, {i}, s, false, w);
      if (waits (&s->backoff, i))
        break;
    }
}

// Right after a round with data: the polling mode passes again at once, so
// that a growing file is drained pass after pass without sleeping.  The
// event mode pauses: what is written after a read is reported anyway, so
// another look would mostly find nothing.  Only once the watched process
// is dead are the records that produced data drained, turn after turn,
// until they give no more.  Whether the next round is set up.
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
  if (!every_process_dead (&w->processes))
    return false;
  s->turns.clear ();
  for (const std::size_t i : s->producers)
    s->turns.push_back ({i});
  s->full_pass = false;
  return true;
}

// The one follow loop.  A round is a full pass over every record, or the
// turns for the records that events named; without events every round is
// a full pass, and the pause the plain sleep of the interval.
void
follow (File_spec *f, std::size_t n_files, Loop_state *s, Follow_wait *w)
{
  s->full_pass = true;
  for (;;)
    {
      s->producers.clear ();
      s->lost = false;
      if (s->full_pass)
        start_round (s);
      if (s->full_pass)
        run_full_pass (f, n_files, s, w);
      else
        run_turns (f, s, w);
      if (s->freed || round_due (&s->backoff, s->hold.now))
        retry_opens (f, s, w);

      if (s->lost && !any_live_files (f, n_files) && !any_retired (s))
        {
          release_all_held_lines (f, s);
          error (0, 0, _("no files remaining"));
          return;
        }
      if (go_on_at_once (s, w))
        continue;

      // What this round copied is seen before the pause.
      flush_or_die ();

      // The watched processes are only looked at after a round without
      // data; once the last is dead, a full pass without a pause drains
      // the files.
      if (s->producers.empty ())
        {
          if (every_process_dead (&w->processes))
            {
              release_all_held_lines (f, s);
              flush_or_die ();
              return;
            }
          if (look_at_processes (&w->processes))
            {
              s->full_pass = true;
              continue;
            }
        }

      hold_lines_until (w, first_wake (f, s));
      const Wake wake = pause_until_change (w, f);
      if (wake == Wake::sleep_failed)
        error (EXIT_FAILURE, errno, _("cannot read realtime clock"));
      s->paused = true;
      s->full_pass = wake == Wake::full_pass;
      if (!s->full_pass)
        {
          take_turns (w, &s->turns);
          add_release_turns (f, s);
        }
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
reserve_follow_descriptors (double sleep_interval)
{
  if (!disable_inotify && !timespec_is_zero (dtotimespec (sleep_interval)))
    reserve_change_reports ();
}

void
make_room_for_the_last_file (const File_spec *f, std::size_t n_before)
{
  for (std::size_t i = 0; i < n_before; i++)
    if (f[i].fd < 0 && (f[i].errnum == EMFILE || f[i].errnum == ENFILE))
      return;
  make_room_for_a_file ();
}

void
lorp_forever (File_spec *f, std::size_t n_files, double sleep_interval)
{
  Loop_state s = {};
  s.retired.resize (n_files);
  s.passes.resize (n_files);
  s.changed_at.assign (n_files, timespec{0, 0});
  s.blocking = use_blocking_reads (f, n_files);
  s.last = last_header_shown (f, n_files);
  s.hold.interval = dtotimespec (sleep_interval);
  start_backoff (&s.backoff, n_files, sleep_interval);

  report_lost_output_at_exit ();
  // The first blocking read may wait for a long time: what the initial
  // output left in the buffer must be seen before it.
  if (s.blocking)
    flush_or_die ();

  Follow_wait waiter;
  start_follow_wait (&waiter, f, n_files, sleep_interval, s.blocking);
  follow (f, n_files, &s, &waiter);
}

}  // namespace lorp
