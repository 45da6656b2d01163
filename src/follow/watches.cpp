#include "src/follow/watches.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "lib/dtotimespec.hpp"
#include "lib/safe_read.hpp"
#include "lib/timespec.hpp"
#include "src/file_spec.hpp"
#include "src/follow/events.hpp"
#include "src/follow/follow_method.hpp"
#include "src/follow/path_walk.hpp"
#include "src/follow/retired.hpp"
#include "src/output/block.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// The first pause before a directory that went is tried again, in seconds.
constexpr double first_rewatch_pause = 0.05;

// Walks of a name's path in a row while it keeps changing under them; a
// path that changes faster is left to the reports that come of it.
constexpr int max_path_walks = 8;

// How long a name that its file left may stay missing before that is
// told (seconds): the interval, within bounds that let logrotate's create
// come after its rename however short the interval, and still tell of a
// removal within a second however long it is.
constexpr double shortest_grace = 0.25;
constexpr double longest_grace = 1;

// The kernel has no more watches or descriptors to give, or no such calls:
// trying other files is no use.
bool
out_of_watches (int err)
{
  return err == ENOSPC || err == ENOMEM || err == EMFILE || err == ENFILE
         || err == ENOSYS;
}

// The record is looked at by name, so a file that takes its name ends the
// pause: following by name, or re-tried by name while it is closed.
// Standard input has no name to look at.
bool
followed_by_name (const File_spec *f)
{
  return !f->ignore && !is_stdin (f->name)
         && (follow_mode == Follow_name || f->fd < 0);
}

// A record that reads a character device or socket, whose input is never
// reported.
bool
input_device (const File_spec *f)
{
  return !f->ignore && input_device_type (f->mode);
}

// The last component of the name, as a directory event names it; empty
// for a name that ends in a slash, which no event matches.
const char *
base_of (const char *name)
{
  const char *slash = std::strrchr (name, '/');
  return slash ? slash + 1 : name;
}

std::string
directory_of (const char *name)
{
  const char *slash = std::strrchr (name, '/');
  if (!slash)
    return ".";
  if (slash == name)
    return "/";
  return std::string (name, slash);
}

void
remove_kernel_watch (const Watches *w, int wd)
{
  if (wd >= 0)
    remove_change_watch (w->fd, wd);
}

// Directory wd, one of whose listings went: removed from the kernel when
// nothing lists it any more, narrowed to its own move or removal when only
// the paths of names go through it, so that its entries cost nothing.
void
settle_directory (Watches *w, int wd)
{
  if (wd < 0)
    return;
  const auto dir = w->table.by_directory.find (wd);
  if (dir == w->table.by_directory.end ())
    {
      remove_change_watch (w->fd, wd);
      return;
    }
  if (!entries_unneeded (&w->table, wd))
    return;
  // Only where the path still leads to the same directory is its watch
  // the one that the kernel gives back.
  struct stat st;
  const Directory_watch &d = dir->second;
  if (stat (d.path.c_str (), &st) == 0 && st.st_dev == d.dev
      && st.st_ino == d.ino
      && add_change_watch (w->fd, d.path.c_str (), Watch_kind::ancestor_only)
             == wd)
    entries_narrowed (&w->table, wd);
}

void
identity_of (const std::string &path, dev_t *dev, ino_t *ino)
{
  struct stat st;
  if (stat (path.c_str (), &st) != 0)
    st.st_dev = 0, st.st_ino = 0;
  *dev = st.st_dev;
  *ino = st.st_ino;
}

// Set the watches of one walk of record i's path; whether some directory
// could not be watched.
bool
set_path_watches (Watches *w, std::size_t i, const Path_walk &walk)
{
  bool unwatched = walk.failed;
  w->table.records[i].path_errno = 0;
  for (const Path_part &p : walk.parts)
    {
      const int wd = add_change_watch (
          w->fd, p.dir.c_str (),
          p.entry.empty () ? Watch_kind::ancestor : Watch_kind::directory);
      if (wd < 0)
        {
          unwatched = true;
          w->table.records[i].path_errno = errno;
          continue;
        }
      dev_t dev;
      ino_t ino;
      identity_of (p.dir, &dev, &ino);
      add_path_watch (&w->table, i, wd, p.dir, p.entry, dev, ino);
    }
  return unwatched;
}

// Watch the directories that record i's name is found through: each for
// its own move or removal, and the entries that are symbolic links of the
// path or the component that is missing.  The new watches are set before
// the old ones are let go, so that a directory that stays keeps its one
// kernel watch.  One that cannot be watched leaves the path to the full
// passes.
void
watch_path (Watches *w, const File_spec *f, std::size_t i)
{
  Record_watch &r = w->table.records[i];
  const std::vector<Path_watch> old = r.path;
  std::vector<int> gone;
  drop_path_watches (&w->table, i, &gone);
  Path_walk walk = walk_path (f->name);
  bool unwatched = set_path_watches (w, i, walk);
  // A component made or moved between the walk and its watch (mkdir -p
  // a/b right after a) went unreported: walk again once the watches stand,
  // until the path holds still; from then on every change is reported.
  for (int tries = 0; tries < max_path_walks; tries++)
    {
      Path_walk again = walk_path (f->name);
      if (again == walk)
        break;
      drop_path_watches (&w->table, i, &gone);
      walk = std::move (again);
      unwatched = set_path_watches (w, i, walk);
    }
  r.path_unwatched = unwatched;
  r.path_gap = walk.gap && !unwatched;
  // What a walk of its own listed, another may still need in a narrower
  // role.
  for (const int wd : gone)
    settle_directory (w, wd);
  for (const Path_watch &p : old)
    settle_directory (w, p.wd);
}

// Forget the path watches of record i, which is looked at by name no more.
void
unwatch_path (Watches *w, std::size_t i)
{
  const std::vector<Path_watch> old = w->table.records[i].path;
  std::vector<int> gone;
  drop_path_watches (&w->table, i, &gone);
  for (const int wd : gone)
    remove_change_watch (w->fd, wd);
  for (const Path_watch &p : old)
    settle_directory (w, p.wd);
}

// A watch of the file behind descriptor fd (so that it is the file read
// and not whatever has its name now), in *wd: -1 when the file cannot be
// watched for its own reasons (permission).  false when the event mode has
// to be given up.
bool
watch_descriptor (const Watches *w, int fd, int *wd)
{
  char path[sizeof "/proc/self/fd/" + 3 * sizeof (int)];
  std::snprintf (path, sizeof path, "/proc/self/fd/%d", fd);
  *wd = add_change_watch (w->fd, path, Watch_kind::file);
  // Without /proc no descriptor can be watched.
  if (*wd >= 0 || !(out_of_watches (errno) || errno == ENOENT))
    return true;
  note_events_given_up (Poll_reason::no_watch, errno);
  return false;
}

// Watch the file that record i reads.  One that cannot be watched is left
// to the full passes.
bool
watch_file (Watches *w, const File_spec *f, std::size_t i)
{
  const int fd = f->ignore ? -1 : f->fd;
  int wd = -1;
  // What a device's watch reports is other processes' writes to it (to
  // /dev/null, all day long), never its input: it is not watched.
  const bool watched = fd >= 0 && !input_device (f);
  if (watched && !watch_descriptor (w, fd, &wd))
    return false;
  const int err = errno;
  add_file_watch (&w->table, i, wd, fd, f->dev, f->ino);
  Record_watch &r = w->table.records[i];
  r.file_errno = watched && wd < 0 ? err : 0;
  r.file_fs = nullptr;
  if (fd >= 0)
    (void)change_reports_reach (fd, nullptr, &r.file_fs);
  return true;
}

// The file of retired number id, or null once it has left the set.
const Retired_file *
retired_file (const Retired_files *retired, std::size_t id)
{
  for (const Retired_file &r : retired->files)
    if (r.id == id)
      return &r;
  return nullptr;
}

// Watch the files that record i has newly retired.  Done before the
// record's own watch is renewed: the file it followed keeps the kernel's
// one watch of its inode, now under its retired number.
bool
watch_new_retired (Watches *w, const Retired_files *retired, std::size_t i)
{
  for (const std::size_t id : retired->changes.joined)
    {
      const Retired_file *r = retired_file (retired, id);
      // Closed in the same turn: nothing to watch.
      if (!r)
        continue;
      int wd = -1;
      if (!watch_descriptor (w, r->fd, &wd))
        return false;
      add_retired_watch (&w->table, i, id, wd);
    }
  return true;
}

// Forget the watches of the retired files that have left record i's set.
void
unwatch_closed_retired (Watches *w, const Retired_files *retired,
                        std::size_t i)
{
  for (const std::size_t id : retired->changes.left)
    remove_kernel_watch (w, drop_retired_watch (&w->table, i, id));
}

// Watch the directory that holds record i's name.  One that cannot be
// watched now (missing, no permission) is tried again after a pause; false
// when the event mode has to be given up.
bool
watch_directory (Watches *w, const File_spec *f, std::size_t i)
{
  const char *base = base_of (f->name);
  // No report names a name that ends in a slash.
  if (*base == 0)
    return true;
  const std::string dir = directory_of (f->name);
  const int wd = add_change_watch (w->fd, dir.c_str (), Watch_kind::directory);
  const int err = errno;
  // The directory that the name was found in before, now perhaps another.
  const int old = w->table.records[i].dir_wd;
  if (old != wd)
    {
      (void)drop_directory_watch (&w->table, i);
      if (old >= 0 && wd >= 0)
        settle_directory (w, old);
    }
  if (wd < 0)
    {
      settle_directory (w, old);
      if (out_of_watches (err))
        {
          note_events_given_up (Poll_reason::no_watch, err);
          return false;
        }
      w->table.records[i].dir_errno = err;
      // A missing component whose making is reported needs no timer.
      if (!w->table.records[i].path_gap)
        wait_for_rewatch (&w->table, i);
      return true;
    }
  if (old == wd)
    return true;
  // What a full pass compares with what the name leads to then.
  dev_t dev;
  ino_t ino;
  identity_of (dir, &dev, &ino);
  add_directory_watch (&w->table, i, wd, dir, base, dev, ino);
  Record_watch &r = w->table.records[i];
  r.dir_errno = 0;
  (void)change_reports_reach (-1, dir.c_str (), &r.dir_fs);
  return true;
}

// A name that is a symbolic link: watch the directory of the file it leads
// to now, whose reports about that file's base name count as reports about
// the name, so that a target rotated elsewhere is followed the same way.
// The link is followed with the target's own last component missing (a
// rotation's moment between rename and create), and a link that cannot be
// followed now keeps the watch it has: it is given up only when the link
// leads into another directory, or the name is a link no more.  A
// directory that cannot be watched is left to the full passes; false when
// the event mode has to be given up.
bool
watch_link_directory (Watches *w, const File_spec *f, std::size_t i)
{
  w->table.records[i].link_unresolved = false;
  struct stat st;
  const bool by_name = followed_by_name (f);
  const bool found = by_name && lstat (f->name, &st) == 0;
  int wd = -1;
  std::string dir;
  std::string base;
  if (found && S_ISLNK (st.st_mode))
    {
      const Path_walk walk = walk_path (f->name);
      if (walk.failed || walk.gap || walk.final_base.empty ())
        {
          w->table.records[i].link_unresolved = true;
          return true;
        }
      dir = walk.final_dir;
      base = walk.final_base;
      // The kernel gives the watch it has for the same directory, so the
      // old listing is dropped only after this.
      wd = add_change_watch (w->fd, dir.c_str (), Watch_kind::directory);
      if (wd < 0 && out_of_watches (errno))
        {
          note_events_given_up (Poll_reason::no_watch, errno);
          return false;
        }
    }
  else if (by_name && !found && w->table.records[i].link_dir_wd >= 0)
    {
      // The name is missing for a moment: it may be the same link again.
      w->table.records[i].link_unresolved = true;
      return true;
    }
  const int old = w->table.records[i].link_dir_wd;
  (void)drop_link_directory_watch (&w->table, i);
  if (old != wd)
    settle_directory (w, old);
  if (wd < 0)
    return true;
  dev_t dev;
  ino_t ino;
  identity_of (dir, &dev, &ino);
  add_link_directory_watch (&w->table, i, wd, dir, base, dev, ino);
  return true;
}

// A directory watch for exactly the records that are looked at by name.
bool
keep_directory_watch (Watches *w, const File_spec *f, std::size_t i)
{
  const Record_watch &r = w->table.records[i];
  if (!followed_by_name (f))
    {
      const int dir = r.dir_wd;
      const int link = r.link_dir_wd;
      (void)drop_directory_watch (&w->table, i);
      (void)drop_link_directory_watch (&w->table, i);
      settle_directory (w, dir);
      settle_directory (w, link);
      if (!r.path.empty ())
        unwatch_path (w, i);
      return true;
    }
  if (r.dir_wd >= 0 || w->table.rewatch_due[i])
    return true;
  if (r.path.empty () && !r.path_unwatched)
    watch_path (w, f, i);
  return watch_directory (w, f, i);
}

bool
now_or_give_up (Watches *w, timespec *now)
{
  if (monotonic_now (now))
    return true;
  note_events_given_up (Poll_reason::clock_failed, errno);
  stop_watches (w);
  return false;
}

// Watch again the directories that went (moved, removed, replaced); a
// record that gets its watch has a turn, since its name may lead to a new
// file.  Those still missing are tried again after a pause that doubles
// up to the interval.  false when the event mode has to be given up.
bool
renew_directory_watches (Watches *w, const File_spec *f)
{
  if (w->table.rewatch.empty ())
    return true;
  std::vector<std::size_t> records;
  take_rewatch (&w->table, &records);
  for (const std::size_t i : records)
    {
      if (!followed_by_name (&f[i]))
        continue;
      // The whole path is walked again: a directory anywhere in it may
      // have been replaced, and the name's own directory with it.
      watch_path (w, &f[i], i);
      if (!watch_link_directory (w, &f[i], i))
        return false;
      if (!watch_directory (w, &f[i], i))
        return false;
      if (w->table.records[i].dir_wd >= 0)
        name_record (&w->table, i, true);
    }
  timespec now;
  if (!now_or_give_up (w, &now))
    return false;
  if (w->table.rewatch.empty ())
    w->rewatch_pause = first_rewatch_pause;
  else
    {
      w->rewatch_at
          = timespec_add_saturating (now, dtotimespec (w->rewatch_pause));
      w->rewatch_pause = std::min (w->rewatch_pause * 2, w->interval);
    }
  return true;
}

// A full pass looks at the name of every directory that holds a followed
// name: one that now leads to another directory while no report came is
// watched again.  (A removed directory reports its end only once no file
// in it is open any more.)  The directories above the names report their
// own move or removal; the paths of records where one of them could not
// be watched are walked again.
bool
directory_moved_on (const Directory_watch &dir)
{
  struct stat st;
  return !dir.names.empty ()
         && (stat (dir.path.c_str (), &st) != 0 || st.st_dev != dir.dev
             || st.st_ino != dir.ino);
}

// Directory wd, if watched and now elsewhere, joins replaced.
void
check_directory (const Watches *w, int wd, std::vector<int> *replaced)
{
  const auto dir = w->table.by_directory.find (wd);
  if (dir != w->table.by_directory.end () && directory_moved_on (dir->second))
    replaced->push_back (wd);
}

// A record whose name's own directory lies where changes go unreported,
// and whose name the pass looks up (an open record following its name):
// that lookup stands in for the look at the directory, which is asked
// for only when the name is missing or leads to another file system
// (name_looked_up).  A directory moved on with the name still leading to
// the file followed changes nothing of what is shown.
bool
name_stands_for_directory (const Watches *w, const File_spec *f,
                           std::size_t i)
{
  return w->table.records[i].dir_fs && follow_mode == Follow_name
         && f->fd >= 0 && !f->ignore && !is_stdin (f->name);
}

// The same for the directories of the records in only (null: all of
// them), those that the pass looks at (of f: null where the pass looks up
// no name).
void
check_directories (Watches *w, const std::vector<std::size_t> *only,
                   const File_spec *f = nullptr)
{
  std::vector<int> replaced;
  if (!only)
    {
      for (const auto &[wd, dir] : w->table.by_directory)
        if (directory_moved_on (dir))
          replaced.push_back (wd);
    }
  else
    {
      // Many polled names share a directory (names waiting for a
      // descriptor, files on a remote mount): each is looked at once.
      std::vector<int> &wds = w->pass_directories;
      wds.clear ();
      for (const std::size_t i : *only)
        {
          const Record_watch &r = w->table.records[i];
          if (r.dir_wd >= 0
              && !(f && name_stands_for_directory (w, &f[i], i)))
            wds.push_back (r.dir_wd);
          if (r.link_dir_wd >= 0)
            wds.push_back (r.link_dir_wd);
        }
      std::sort (wds.begin (), wds.end ());
      wds.erase (std::unique (wds.begin (), wds.end ()), wds.end ());
      for (const int wd : wds)
        check_directory (w, wd, &replaced);
    }
  const std::size_t n = only ? only->size () : w->table.records.size ();
  for (std::size_t k = 0; k < n; k++)
    {
      const std::size_t i = only ? (*only)[k] : k;
      if (w->table.records[i].path_unwatched)
        walk_again (&w->table, i);
    }
  for (const int wd : replaced)
    remove_kernel_watch (w, directory_replaced (&w->table, wd));
}

// Why the passes have to look at record i, from what the kernel said as
// its watches were set.  A closed record is polled unless its name is
// plainly missing, which its directory's reports end; a file that is
// there but could not be opened (permission, no descriptor left) changes
// unreported.
Poll_why
why_polled (const Watches *w, const File_spec *f, std::size_t i)
{
  const Record_watch &r = w->table.records[i];
  if (f->ignore)
    return {};
  // A device waits for input in the poll set wherever its node lies, and
  // what its file watch would report tells nothing of that input.
  if (f->fd >= 0 && input_device (f))
    {
      if (w->inputs[i].polled)
        return { Poll_reason::device, nullptr, 0 };
    }
  else if (f->fd >= 0)
    {
      if (r.file_fs)
        return { Poll_reason::unreported_fs, r.file_fs, 0 };
      if (r.file_wd < 0)
        return { Poll_reason::no_watch, nullptr, r.file_errno };
    }
  if (!followed_by_name (f))
    return {};
  if (f->fd < 0 && f->errnum != 0 && f->errnum != ENOENT
      && f->errnum != ENOTDIR)
    return { Poll_reason::closed, nullptr, f->errnum };
  if (r.dir_fs)
    return { Poll_reason::unreported_fs, r.dir_fs, 0 };
  if (r.path_unwatched)
    return { Poll_reason::no_directory_watch, nullptr, r.path_errno };
  if (*base_of (f->name) == 0)
    return { Poll_reason::no_directory_watch, nullptr, 0 };
  if (r.link_unresolved)
    return { Poll_reason::link_unresolved, nullptr, 0 };
  if (r.dir_wd < 0 && !r.path_gap && !w->table.rewatch_due[i])
    return { Poll_reason::no_directory_watch, nullptr, r.dir_errno };
  return {};
}

// Record i in the sorted list, or not.
void
keep_listed (std::vector<std::size_t> *list, std::size_t i, bool in)
{
  const auto at = std::lower_bound (list->begin (), list->end (), i);
  const bool there = at != list->end () && *at == i;
  if (in && !there)
    list->insert (at, i);
  else if (!in && there)
    list->erase (at);
}

// After a turn of record i, a character device or socket: a read that
// found data has it wait in the poll set (again); a turn that the poll
// set gave and that read nothing has it polled instead.
void
settle_input (Watches *w, const File_spec *f, std::size_t i)
{
  Input_watch &in = w->inputs[i];
  if (f->size != in.shown)
    in.polled = false;
  else if (in.ready)
    in.polled = true;
  in.ready = false;
  in.shown = f->size;
}

// A name closed for lack of descriptors: polled, but tried when the
// loop's back-off says so rather than in every pass, since every try
// fails alike until a descriptor comes free.
bool
waits_for_a_descriptor (const Poll_why &why)
{
  return why.reason == Poll_reason::closed
         && (why.errnum == EMFILE || why.errnum == ENFILE);
}

// Whether a record polled for why, or draining retired files, belongs in
// the passes' list; settle_polling keeps the list so.
bool
in_passes (const Poll_why &why, bool holds_retired)
{
  return (why.reason != Poll_reason::none && !waits_for_a_descriptor (why))
         || holds_retired;
}

// Record i is polled, or drains retired files, or neither, and its
// descriptor waits in the poll set or not: the lists follow.
void
settle_polling (Watches *w, const File_spec *f, std::size_t i,
                bool holds_retired)
{
  const bool device = f->fd >= 0 && input_device (f);
  if (device)
    settle_input (w, f, i);
  const bool was_in_passes = in_passes (w->why[i], w->holds_retired[i]);
  w->why[i] = why_polled (w, f, i);
  w->holds_retired[i] = holds_retired;
  // Most turns leave a record where it was: the lists are searched only
  // when its place changes.
  const bool in = in_passes (w->why[i], holds_retired);
  if (in != was_in_passes)
    keep_listed (&w->in_passes, i, in);
  if (device || !w->in_poll_set.empty ())
    keep_listed (&w->in_poll_set, i, device && !w->inputs[i].polled);
}

// The turns of a pass that covers only some records: those named, merged
// with those in the passes' list, in array order.
void
pass_turns (Watches *w, std::vector<Turn> *turns)
{
  std::vector<Turn> named;
  take_turns (&w->table, &named);
  turns->clear ();
  std::size_t k = 0;
  for (const std::size_t i : w->in_passes)
    {
      for (; k < named.size () && named[k].i < i; k++)
        turns->push_back (named[k]);
      Turn t = {i};
      t.pass_only = true;
      if (k < named.size () && named[k].i == i)
        t = named[k++];
      t.pass = true;
      turns->push_back (t);
    }
  turns->insert (turns->end (), named.begin () + static_cast<long> (k),
                 named.end ());
}

// When a grace that begins now ends.  Without a clock the grace is
// skipped: the name is looked up at the next turn.
timespec
grace_end (const Watches *w)
{
  timespec now = {0, 0};
  (void)monotonic_now (&now);
  const double grace
      = std::min (std::max (w->interval, shortest_grace), longest_grace);
  return timespec_add_saturating (now, dtotimespec (grace));
}

}  // namespace

bool
read_reports (Watches *w, Report_read how)
{
  alignas (change_report_alignment) char buf[block_size];
  bool any = false;
  w->queue_seen_empty = false;
  for (; w->fd >= 0; how = Report_read::look_first)
    {
      if (how == Report_read::look_first && w->reports_block
          && !change_reports_waiting (w->fd))
        break;
      const std::size_t n
          = how == Report_read::wait
                ? wait_for_change_reports (w->fd, buf, sizeof buf)
                : read_change_reports (w->fd, buf, sizeof buf);
      if (n == SAFE_READ_FAILED || n == 0)
        {
          if (n == 0 || errno != EAGAIN)
            {
              note_events_given_up (Poll_reason::reports_failed,
                                    n == 0 ? 0 : errno);
              stop_watches (w);
            }
          break;
        }
      any = true;
      std::size_t off = 0;
      Change_report ev;
      while (next_change_report (buf, n, &off, &ev) && !ev.garbled)
        remove_kernel_watch (w, note (&w->table, ev));
      if (ev.garbled)
        {
          note_events_given_up (Poll_reason::reports_failed, 0);
          stop_watches (w);
          break;
        }
      // Room was left for the longest event: the queue was empty, and what
      // comes next the pause hears of.  One read per wake-up, not two, in
      // a directory that keeps changing.
      if (n + longest_change_report () <= sizeof buf)
        break;
    }
  if (!w->table.leaving.empty ())
    begin_graces (&w->table, grace_end (w));
  return any;
}

bool
let_reports_block (Watches *w)
{
  if (!w->reports_block && w->fd >= 0)
    w->reports_block = make_change_reports_blocking (w->fd);
  return w->reports_block;
}

int
move_out_of_the_way (int fd)
{
  int low = 3;
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0)
    {
      const rlim_t top = std::min<rlim_t> (rl.rlim_cur, 1024);
      if (top > 8)
        low = static_cast<int> (top) - 2;
    }
  int moved = fcntl (fd, F_DUPFD_CLOEXEC, low);
  if (moved < 0)
    moved = fd < 3 ? fcntl (fd, F_DUPFD_CLOEXEC, 3) : fd;
  if (moved != fd)
    close (fd);
  return moved;
}

Watches::~Watches () { stop_watches (this); }

namespace {

// The reports' descriptor opened before the followed files, or -1.
int reserved_reports_fd = -1;

// The reports' descriptor: the one reserved, else a new one, out of the
// way; -1 with errno set when there is none.
int
take_reports_descriptor ()
{
  if (reserved_reports_fd >= 0)
    return std::exchange (reserved_reports_fd, -1);
  const int fd = open_change_reports ();
  return fd < 0 ? -1 : move_out_of_the_way (fd);
}

}  // namespace

void
reserve_change_reports ()
{
  if (reserved_reports_fd >= 0)
    return;
  const int fd = open_change_reports ();
  if (fd >= 0)
    reserved_reports_fd = move_out_of_the_way (fd);
}

void
make_room_for_a_file ()
{
  if (reserved_reports_fd < 0)
    return;
  const int probe = fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (probe >= 0)
    close (probe);
  else if (errno == EMFILE)
    release_reserved_change_reports ();
}

void
release_reserved_change_reports ()
{
  if (reserved_reports_fd >= 0)
    close (std::exchange (reserved_reports_fd, -1));
}

bool
start_watches (Watches *w, const File_spec *f, std::size_t n_files,
               double interval)
{
  w->interval = interval;
  w->rewatch_pause = first_rewatch_pause;
  w->fd = take_reports_descriptor ();
  if (w->fd < 0)
    {
      note_events_given_up (Poll_reason::no_reports, errno);
      return false;
    }
  reset_watch_table (&w->table, n_files);
  w->why.assign (n_files, Poll_why{});
  w->holds_retired.assign (n_files, false);
  w->in_passes.clear ();
  w->inputs.assign (n_files, Input_watch{});
  w->in_poll_set.clear ();
  for (std::size_t i = 0; i < n_files; i++)
    w->inputs[i].shown = f[i].size;
  for (std::size_t i = 0; i < n_files; i++)
    {
      if (!watch_file (w, &f[i], i) || !keep_directory_watch (w, &f[i], i)
          || !watch_link_directory (w, &f[i], i))
        {
          stop_watches (w);
          return false;
        }
      settle_polling (w, &f[i], i, false);
    }
  // The first pass is a full one, after every watch was set.
  w->table.full_pass_due = true;
  return true;
}

void
stop_watches (Watches *w)
{
  if (w->fd >= 0)
    close (w->fd);
  w->fd = -1;
  w->reports_block = false;
  reset_watch_table (&w->table, 0);
  w->why.clear ();
  w->holds_retired.clear ();
  w->in_passes.clear ();
  w->inputs.clear ();
  w->in_poll_set.clear ();
}

bool
watching (const Watches *w)
{
  return w->fd >= 0;
}

bool
begin_full_pass (Watches *w, const File_spec *f, std::vector<Turn> *turns)
{
  if (w->fd < 0)
    return true;
  if (!std::exchange (w->queue_seen_empty, false))
    read_reports (w);
  if (w->fd < 0)
    return true;
  const bool all = w->table.full_pass_due || w->table.look_up_due;
  check_directories (w, all ? nullptr : &w->in_passes, f);
  if (!renew_directory_watches (w, f))
    {
      stop_watches (w);
      return true;
    }
  if (all)
    forget_named (&w->table);
  else
    pass_turns (w, turns);
  return all;
}

void
renew_after_wait (Watches *w, const File_spec *f, timespec now, bool reported)
{
  if (w->fd >= 0 && !w->table.rewatch.empty ()
      && (reported || !timespec_earlier (now, w->rewatch_at)))
    if (!renew_directory_watches (w, f))
      stop_watches (w);
}

timespec
watch_wait_end (const Watches *w, timespec end)
{
  if (!w->table.rewatch.empty () && timespec_earlier (w->rewatch_at, end))
    end = w->rewatch_at;
  timespec grace;
  if (first_grace_end (&w->table, &grace) && timespec_earlier (grace, end))
    end = grace;
  return end;
}

bool
records_named (Watches *w, timespec now)
{
  // A grace that ends during a pass is taken at the pause after it.
  end_graces (&w->table, now);
  return !w->table.named.empty ();
}

void
update_record_watch (Watches *w, const File_spec *f, Retired_files *retired,
                     std::size_t i, bool full_pass)
{
  if (w->fd < 0)
    {
      retired->changes = {};
      return;
    }
  const File_spec *s = &f[i];
  const Record_watch &r = w->table.records[i];
  const int fd = s->ignore ? -1 : s->fd;
  // No pass looked at its directories while it waited: one that went
  // meanwhile, unreported while a file in it stayed open, is seen now.
  if (fd >= 0 && waits_for_a_descriptor (w->why[i]))
    {
      const std::vector<std::size_t> only = {i};
      check_directories (w, &only);
    }
  bool ok = watch_new_retired (w, retired, i);
  if (ok
      && (fd != r.watched_fd
          || (fd >= 0 && (r.dev != s->dev || r.ino != s->ino))))
    {
      cancel_grace (&w->table, i);
      // Another device starts out waiting in the poll set.
      w->inputs[i] = { false, false, s->size };
      remove_kernel_watch (w, drop_file_watch (&w->table, i));
      ok = watch_file (w, s, i);
      if (ok && fd >= 0)
        {
          name_record (&w->table, i);
          ok = watch_link_directory (w, s, i);
        }
    }
  else if (full_pass && fd >= 0 && r.file_wd < 0 && !input_device (s))
    {
      // Refused before (EACCES and the like): the file may allow it now.
      ok = watch_file (w, s, i);
      if (ok && w->table.records[i].file_wd >= 0)
        name_record (&w->table, i);
    }
  // A link that could not be followed: its next turn came from a report
  // on it or its target's directory, or from a full pass.
  if (ok && w->table.records[i].link_unresolved)
    ok = watch_link_directory (w, s, i);
  if (ok)
    unwatch_closed_retired (w, retired, i);
  retired->changes = {};
  if (!ok || !keep_directory_watch (w, s, i))
    stop_watches (w);
  else
    settle_polling (w, s, i, !retired->files.empty ());
}

void
name_looked_up (Watches *w, const File_spec *f, std::size_t i,
                const struct stat *st)
{
  if (w->fd < 0 || !name_stands_for_directory (w, f, i))
    return;
  const int wd = w->table.records[i].dir_wd;
  const auto dir = w->table.by_directory.find (wd);
  if (dir == w->table.by_directory.end ()
      || (st && st->st_dev == dir->second.dev))
    return;
  std::vector<int> replaced;
  check_directory (w, wd, &replaced);
  for (const int gone : replaced)
    remove_kernel_watch (w, directory_replaced (&w->table, gone));
}

void
name_left (Watches *w, std::size_t i)
{
  if (w->fd >= 0)
    begin_grace (&w->table, i, grace_end (w));
}

bool
in_grace (const Watches *w, std::size_t i)
{
  return w->fd >= 0 && w->table.in_grace[i];
}

Poll_why
poll_reason (const Watches *w, std::size_t i)
{
  return i < w->why.size () ? w->why[i] : Poll_why{};
}

bool
steadily_polled (const Watches *w, const File_spec *f, std::size_t i)
{
  if (w->fd < 0 || f->fd < 0 || !S_ISREG (f->mode))
    return false;
  const Record_watch &r = w->table.records[i];
  // By name its directory stays watched (or is looked at through the
  // name's lookup, on the same file system as the file); by descriptor
  // it has no directory or path watch to drop.
  if (followed_by_name (f))
    {
      if (r.dir_wd < 0 || r.walk_due || r.path_unwatched)
        return false;
      if (name_stands_for_directory (w, f, i))
        {
          const auto dir = w->table.by_directory.find (r.dir_wd);
          if (dir == w->table.by_directory.end ()
              || dir->second.dev != f->dev)
            return false;
        }
    }
  else if (r.dir_wd >= 0 || r.link_dir_wd >= 0 || !r.path.empty ()
           || r.path_unwatched)
    return false;
  return w->why[i].reason == Poll_reason::unreported_fs && r.file_wd >= 0
         && r.watched_fd == f->fd && r.dev == f->dev && r.ino == f->ino
         && !r.link_unresolved && r.retired.empty () && !w->holds_retired[i]
         && !w->table.in_grace[i] && !w->table.rewatch_due[i];
}

bool
waits_for_input (const Watches *w, std::size_t i)
{
  return std::binary_search (w->in_poll_set.begin (), w->in_poll_set.end (),
                             i);
}

void
input_ready (Watches *w, std::size_t i)
{
  assert (waits_for_input (w, i));
  w->inputs[i].ready = true;
  name_record (&w->table, i);
}

bool
pass_wanted (const Watches *w)
{
  return !w->in_passes.empty () || w->table.look_up_due;
}

void
look_up_all_at_next_pass (Watches *w)
{
  w->table.look_up_due = true;
}

bool
take_look_up_due (Watches *w)
{
  const bool due = w->table.look_up_due;
  w->table.look_up_due = false;
  return due;
}

}  // namespace lorp
