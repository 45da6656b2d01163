/*
 * Answers two questions from one set of tables: which records a report on a watch number concerns,
 * and whether a watch still has a user. The add functions write both the record and the map keyed
 * by watch number; the drop functions undo both and return the number once its last user is gone.
 * Reports enter through note, which marks records for a turn and queues those that need new
 * watches or whose file left its name. take_turns, take_rewatch and begin_graces later empty those
 * queues. Beside each queue a vector of per-record flags keeps a record from being queued twice,
 * so queue and flag must change together.
 */
#include "src/follow/watch_table.hpp"

#include <algorithm>

#include "src/follow/events.hpp"
#include "lib/timespec.hpp"

namespace lorp {

namespace {

// What named a record for its next turn.
constexpr unsigned char named_mark = 1;
// These bits are or-ed onto named_mark: a look-up gives 3, a grace that ended gives 5, and both
// together give 7.
constexpr unsigned char look_up_mark = 2;
constexpr unsigned char grace_over_mark = 4;
constexpr unsigned char attributes_mark = 8;

// Takes out the first match alone and keeps the order of the rest. That matters for a record
// listed twice under one base, by its name and by its link: dropping one watch must leave the
// other listing. A value that is not there changes nothing.
template <typename T>
void
remove_value (std::vector<T> *v, const T &x)
{
  const auto it = std::find (v->begin (), v->end (), x);
  if (it != v->end ())
    v->erase (it);
}

template <typename T>
bool
contains (const std::vector<T> &v, const T &x)
{
  return std::find (v.begin (), v.end (), x) != v.end ();
}

// The kernel removed the watch: forget it.  A file watch that went leaves
// its records to the full passes until they get a new one; the records of
// a directory watch that went wait for a new watch and get a turn, since
// their names may now lead elsewhere.
void
forget_watch (Watch_table *t, int wd)
{
  const auto file = t->by_file.find (wd);
  if (file != t->by_file.end ())
    {
      // File number 0 is the file the record follows; other numbers belong to its retired files.
      // watched_fd stays as it is, so note () still takes the record for an open one.
      for (const Watched_file &w : file->second)
        if (w.file == 0)
          t->records[w.record].file_wd = -1;
        else
          for (Retired_watch &r : t->records[w.record].retired)
            if (r.file == w.file)
              r.wd = -1;
      t->by_file.erase (file);
      // The records get no turn of their own here, so without the flag a change to the file could
      // go unseen.
      t->full_pass_due = true;
    }
  // The number that comes back is dropped, since it is meant for a caller that must remove the
  // watch from the kernel, and here the kernel has done so already.
  if (t->by_directory.count (wd) != 0)
    (void)directory_replaced (t, wd);
}

// Does the list of directory wd under base hold record i?
bool
listed_under (const Watch_table *t, int wd, const std::string &base,
              std::size_t i)
{
  const auto dir = t->by_directory.find (wd);
  if (dir == t->by_directory.end ())
    return false;
  const auto entry = dir->second.names.find (base);
  return entry != dir->second.names.end () && contains (entry->second, i);
}

// Does directory p.wd list record i for that path watch?
bool
listed_on_path (const Watch_table *t, const Path_watch &p, std::size_t i)
{
  const auto dir = t->by_directory.find (p.wd);
  if (dir == t->by_directory.end ())
    return false;
  if (p.entry.empty ())
    return contains (dir->second.selves, i);
  const auto entry = dir->second.components.find (p.entry);
  return entry != dir->second.components.end () && contains (entry->second, i);
}

bool
file_watch_found (const Watch_table *t, int wd, Watched_file w)
{
  const auto it = t->by_file.find (wd);
  return it != t->by_file.end () && contains (it->second, w);
}

// Checks from the record to the maps: each watch it claims to hold must list it. Watches of -1 are
// skipped, as they have no entry. The other direction, from the maps to the records, is the work
// of valid_file_map and valid_directory_map.
bool
watches_found (const Watch_table *t, std::size_t i)
{
  const Record_watch &r = t->records[i];
  if (r.file_wd >= 0 && !file_watch_found (t, r.file_wd, {i, 0}))
    return false;
  for (const Retired_watch &k : r.retired)
    if (k.wd >= 0 && !file_watch_found (t, k.wd, {i, k.file}))
      return false;
  for (const Path_watch &p : r.path)
    if (!listed_on_path (t, p, i))
      return false;
  return (r.dir_wd < 0 || listed_under (t, r.dir_wd, r.base, i))
         && (r.link_dir_wd < 0
             || listed_under (t, r.link_dir_wd, r.link_base, i));
}

// Record i holds watch wd for its file number file.
bool
holds_file_watch (const Record_watch &r, int wd, std::size_t file)
{
  if (file == 0)
    return r.file_wd == wd;
  for (const Retired_watch &k : r.retired)
    if (k.file == file)
      return k.wd == wd;
  return false;
}

// Compares each pair of retired files, so numbers 1, 2, 1 fail when the first meets the third. 0
// is refused because it stands for the followed file, and a pair {i, 0} would then be ambiguous in
// by_file.
bool
distinct_retired_files (const Record_watch &r)
{
  for (std::size_t a = 0; a < r.retired.size (); a++)
    {
      if (r.retired[a].file == 0)
        return false;
      for (std::size_t b = a + 1; b < r.retired.size (); b++)
        if (r.retired[a].file == r.retired[b].file)
          return false;
    }
  return true;
}

// A directory watch went and is to be set again: the name's, or the
// link's (whose base stays known until the link is dropped).
bool
lacks_directory_watch (const Record_watch &r)
{
  return r.dir_wd < 0 || (r.link_dir_wd < 0 && !r.link_base.empty ())
         || r.walk_due;
}

// Finds or makes the entry of wd. Path and identity are written while the entry lists nothing, so
// a second record that reaches the same directory by another path does not overwrite the first
// one's. The caller must add a listing at once: an entry that stays empty breaks the invariants.
Directory_watch &
directory_for (Watch_table *t, int wd, const std::string &path, dev_t dev,
               ino_t ino)
{
  Directory_watch &dir = t->by_directory[wd];
  if (dir.names.empty () && dir.components.empty () && dir.selves.empty ())
    {
      dir.path = path;
      dir.dev = dev;
      dir.ino = ino;
    }
  return dir;
}

// Looks up by view and builds a string just for a new base. Duplicates are not filtered, because a
// record's name and its link may share both directory and base and then need two listings.
void
add_to (Names *names, std::string_view base, std::size_t i)
{
  auto it = names->find (base);
  if (it == names->end ())
    it = names->emplace (std::string (base), std::vector<std::size_t>{}).first;
  it->second.push_back (i);
}

// Erases the base along with its last record, since forget_if_unlisted judges by whether the maps
// are empty, not by the lists in them.
void
remove_from (Names *names, const std::string &base, std::size_t i)
{
  const auto it = names->find (base);
  if (it == names->end ())
    return;
  remove_value (&it->second, i);
  if (it->second.empty ())
    names->erase (it);
}

// wd when the directory lists nothing any more (and is forgotten), else -1.
int
forget_if_unlisted (Watch_table *t, int wd)
{
  const auto dir = t->by_directory.find (wd);
  if (dir == t->by_directory.end () || !dir->second.names.empty ()
      || !dir->second.components.empty () || !dir->second.selves.empty ())
    return -1;
  t->by_directory.erase (dir);
  return wd;
}

// List record i under base in directory wd.
void
list_under (Watch_table *t, std::size_t i, int wd, const std::string &path,
            std::string_view base, dev_t dev, ino_t ino)
{
  Directory_watch &dir = directory_for (t, wd, path, dev, ino);
  add_to (&dir.names, base, i);
  // Reports about a name need the directory's entries watched, so the flag returns to true even if
  // entries_narrowed cleared it before.
  dir.entries_watched = true;
}

// Take record i off the list of base in directory wd: wd when the
// directory lists no record any more, else -1.
int
unlist (Watch_table *t, std::size_t i, int wd, const std::string &base)
{
  const auto dir = t->by_directory.find (wd);
  // A record that had no such watch passes -1 and ends here.
  if (wd < 0 || dir == t->by_directory.end ())
    return -1;
  remove_from (&dir->second.names, base, i);
  // Path watches may still hold the directory after its last name went. Then this gives -1, and
  // entries_unneeded tells the caller whether the kernel's watch can be narrowed instead.
  return forget_if_unlisted (t, wd);
}

// Take pair w off file watch wd: wd when no pair is left, else -1.
int
unwatch_file (Watch_table *t, int wd, Watched_file w)
{
  // Records can share one watch. With {3, 0} and {5, 2} on watch 7, dropping the first pair gives
  // -1 and dropping the second gives 7.
  const auto it = t->by_file.find (wd);
  if (wd < 0 || it == t->by_file.end ())
    return -1;
  remove_value (&it->second, w);
  if (!it->second.empty ())
    return -1;
  t->by_file.erase (it);
  return wd;
}

// Checks from the map to the records: each pair must be unique in its list and name a record that
// holds this very watch. Together with watches_found this proves the "exactly when" of the
// invariants.
bool
valid_file_map (const Watch_table *t)
{
  for (const auto &[wd, files] : t->by_file)
    {
      if (files.empty ())
        return false;
      for (std::size_t k = 0; k < files.size (); k++)
        {
          const Watched_file &w = files[k];
          if (w.record >= t->records.size ()
              || std::count (files.begin (), files.end (), w) != 1
              || !holds_file_watch (t->records[w.record], wd, w.file))
            return false;
        }
    }
  return true;
}

// How many path watches of r are {wd, entry}.
std::size_t
path_watches (const Record_watch &r, int wd, const std::string &entry)
{
  return static_cast<std::size_t> (
      std::count (r.path.begin (), r.path.end (), Path_watch{ wd, entry }));
}

// Each record listed under a component (or in the selves) of directory wd
// as often as it has that path watch.
bool
valid_path_listings (const Watch_table *t, int wd, const Directory_watch &dir)
{
  // Comparing counts also catches a listing left behind: if the record no longer has the path
  // watch, the list's count of 1 meets 0. The record number is tested first, as it is used as an
  // index.
  const auto valid_list
      = [&] (const std::vector<std::size_t> &list, const std::string &entry) {
          if (list.empty ())
            return false;
          for (const std::size_t i : list)
            if (i >= t->records.size ()
                || static_cast<std::size_t> (
                       std::count (list.begin (), list.end (), i))
                       != path_watches (t->records[i], wd, entry))
              return false;
          return true;
        };
  for (const auto &[entry, records] : dir.components)
    if (entry.empty () || !valid_list (records, entry))
      return false;
  // Selves may be empty, unlike the list of a component, so the empty case is let through before
  // valid_list would refuse it.
  return dir.selves.empty () || valid_list (dir.selves, "");
}

// Every listing is one of the record's two, and each is listed once: a
// listing counts as its name's (1) or its link's (2), never twice.
bool
valid_directory_map (const Watch_table *t)
{
  // One byte of state per record, kept across all directories, so that a second listing is noticed
  // even in another directory.
  std::vector<int> seen (t->records.size (), 0);
  for (const auto &[wd, dir] : t->by_directory)
    {
      if ((dir.names.empty () && dir.components.empty ()
           && dir.selves.empty ())
          || ((!dir.names.empty () || !dir.components.empty ())
              && !dir.entries_watched)
          || !valid_path_listings (t, wd, dir))
        return false;
      for (const auto &[base, records] : dir.names)
        {
          if (records.empty ())
            return false;
          for (const std::size_t i : records)
            {
              if (i >= t->records.size ())
                return false;
              const Record_watch &r = t->records[i];
              // Say a record has both watches on directory 4 and both bases "log". Its first
              // listing counts as the name's and sets 1, the second falls to the link's and makes
              // 3, and a third finds 2 already set and fails.
              const int as_name = r.dir_wd == wd && r.base == base ? 1 : 0;
              const int as_link
                  = r.link_dir_wd == wd && r.link_base == base ? 2 : 0;
              // Listed twice under one base: both watches say so.
              const int which = as_name != 0 && (seen[i] & as_name) == 0
                                    ? as_name
                                    : as_link;
              if (which == 0 || (seen[i] & which) != 0)
                return false;
              seen[i] |= which;
            }
        }
    }
  return true;
}

// marks[i] != 0 exactly for the records in list, each listed once.
template <typename Flags>
bool
valid_once_list (const std::vector<std::size_t> &list, const Flags &flags,
                 std::size_t n)
{
  if (flags.size () != n)
    return false;
  std::vector<int> seen (n, 0);
  // The range test must come before the two that index by i.
  for (const std::size_t i : list)
    if (i >= n || seen[i]++ != 0 || !flags[i])
      return false;
  // The loop above proves that listed records are flagged; this one finds a flag without a
  // listing, such as flags 1, 0, 1 with the list {0}.
  for (std::size_t i = 0; i < n; i++)
    if (static_cast<bool> (flags[i]) != (seen[i] != 0))
      return false;
  return true;
}

// Graces in the order of their ends, each record's once, none of them
// still leaving.
bool
valid_graces (const Watch_table *t, std::size_t n)
{
  std::vector<std::size_t> records;
  for (std::size_t k = 0; k < t->graces.size (); k++)
    {
      const std::size_t i = t->graces[k].record;
      if (k > 0 && timespec_earlier (t->graces[k].end, t->graces[k - 1].end))
        return false;
      // Record numbers are not yet checked at this point, hence the bounds here; valid_once_list
      // refuses one out of range afterwards.
      if (i < n && i < t->leaving_due.size () && t->leaving_due[i])
        return false;
      records.push_back (i);
    }
  return valid_once_list (records, t->in_grace, n)
         && valid_once_list (t->leaving, t->leaving_due, n);
}

// The record joins named while its marks are still 0, and later calls just add bits. named_mark
// makes this work for a plain report: with mark 0 alone the byte would stay 0 and the next report
// would list the record again.
void
name_for (Watch_table *t, std::size_t i, unsigned char mark)
{
  if (t->marks[i] == 0)
    t->named.push_back (i);
  t->marks[i] |= named_mark | mark;
}

}  // namespace

// The watch numbers held so far are not handed back, so a caller that still has to remove them
// from the kernel must do that first.
void
reset_watch_table (Watch_table *t, std::size_t n_records)
{
  t->records.assign (n_records, Record_watch{});
  t->by_file.clear ();
  t->by_directory.clear ();
  t->named.clear ();
  t->marks.assign (n_records, 0);
  t->rewatch.clear ();
  t->rewatch_due.assign (n_records, false);
  t->leaving.clear ();
  t->leaving_due.assign (n_records, false);
  t->graces.clear ();
  t->in_grace.assign (n_records, false);
  t->full_pass_due = false;
  t->look_up_due = false;
}

// Descriptor, device and inode are stored even for a refused watch, so the caller can tell what
// the refusal was for. An earlier watch has to go through drop_file_watch first: its pair is found
// through file_wd, which is overwritten here.
void
add_file_watch (Watch_table *t, std::size_t i, int wd, int fd, dev_t dev,
                ino_t ino)
{
  Record_watch &r = t->records[i];
  r.watched_fd = fd;
  r.dev = dev;
  r.ino = ino;
  r.file_wd = wd;
  if (wd >= 0)
    t->by_file[wd].push_back ({i, 0});
}

void
add_directory_watch (Watch_table *t, std::size_t i, int wd,
                     const std::string &path, std::string_view base,
                     dev_t dev, ino_t ino)
{
  // A name that ends in a slash has no base that a report could name.
  if (wd < 0 || base.empty ())
    return;
  // An earlier watch must have been dropped by now, because its listing is found through these two
  // fields.
  t->records[i].dir_wd = wd;
  t->records[i].base = base;
  list_under (t, i, wd, path, base, dev, ino);
}

void
add_link_directory_watch (Watch_table *t, std::size_t i, int wd,
                          const std::string &path, std::string_view base,
                          dev_t dev, ino_t ino)
{
  // Leaves link_base alone too, so a link that lost its watch still counts as lacking one in
  // lacks_directory_watch.
  if (wd < 0 || base.empty ())
    return;
  t->records[i].link_dir_wd = wd;
  t->records[i].link_base = base;
  list_under (t, i, wd, path, base, dev, ino);
}

void
add_path_watch (Watch_table *t, std::size_t i, int wd, const std::string &path,
                std::string_view entry, dev_t dev, ino_t ino)
{
  if (wd < 0)
    return;
  t->records[i].path.push_back ({ wd, std::string (entry) });
  Directory_watch &dir = directory_for (t, wd, path, dev, ino);
  // A directory watched for itself alone leaves entries_watched as it was: false for a new entry.
  if (entry.empty ())
    dir.selves.push_back (i);
  else
    {
      add_to (&dir.components, entry, i);
      dir.entries_watched = true;
    }
}

void
drop_path_watches (Watch_table *t, std::size_t i, std::vector<int> *gone)
{
  Record_watch &r = t->records[i];
  for (const Path_watch &p : r.path)
    {
      const auto dir = t->by_directory.find (p.wd);
      if (dir == t->by_directory.end ())
        continue;
      if (p.entry.empty ())
        remove_value (&dir->second.selves, i);
      else
        remove_from (&dir->second.components, p.entry, i);
      // One directory can appear under several entries. With {5, ""} and {5, "a"}, the first
      // removal gives -1 because the component is still listed, and the second gives 5, so the
      // number reaches gone once.
      const int wd = forget_if_unlisted (t, p.wd);
      if (wd >= 0)
        gone->push_back (wd);
    }
  // Cleared after the loop that reads it, together with what the last walk found. walk_due is left
  // alone; take_rewatch clears that.
  r.path.clear ();
  r.path_unwatched = false;
  r.path_errno = 0;
  r.path_gap = false;
}

// Selves need no test: a directory that lists nothing at all has been erased, so one found here
// without names and components is held by its selves.
bool
entries_unneeded (const Watch_table *t, int wd)
{
  const auto dir = t->by_directory.find (wd);
  return dir != t->by_directory.end () && dir->second.entries_watched
         && dir->second.names.empty () && dir->second.components.empty ();
}

// Meant for a directory that entries_unneeded approved; on one that still lists a name or
// component, valid () would fail.
void
entries_narrowed (Watch_table *t, int wd)
{
  const auto dir = t->by_directory.find (wd);
  if (dir != t->by_directory.end ())
    dir->second.entries_watched = false;
}

// A refused watch is recorded as well, with -1 and no pair in by_file, so drop_retired_watch finds
// an entry to erase either way.
void
add_retired_watch (Watch_table *t, std::size_t i, std::size_t file, int wd)
{
  t->records[i].retired.push_back ({file, wd});
  if (wd >= 0)
    t->by_file[wd].push_back ({i, file});
}

int
drop_file_watch (Watch_table *t, std::size_t i)
{
  Record_watch &r = t->records[i];
  const int wd = r.file_wd;
  r.file_wd = -1;
  // This also makes note () treat the record as not open, so a report that its name was left
  // starts no grace.
  r.watched_fd = -1;
  return unwatch_file (t, wd, {i, 0});
}

int
drop_retired_watch (Watch_table *t, std::size_t i, std::size_t file)
{
  std::vector<Retired_watch> &retired = t->records[i].retired;
  for (auto it = retired.begin (); it != retired.end (); ++it)
    if (it->file == file)
      {
        // Read before the erase, which invalidates the iterator; returning right after ends the
        // loop for the same reason.
        const int wd = it->wd;
        retired.erase (it);
        return unwatch_file (t, wd, {i, file});
      }
  return -1;
}

int
drop_directory_watch (Watch_table *t, std::size_t i)
{
  Record_watch &r = t->records[i];
  const int wd = r.dir_wd;
  // The base stays, unlike link_base, since a missing name watch is judged by dir_wd alone.
  r.dir_wd = -1;
  return unlist (t, i, wd, r.base);
}

int
drop_link_directory_watch (Watch_table *t, std::size_t i)
{
  Record_watch &r = t->records[i];
  const int wd = r.link_dir_wd;
  r.link_dir_wd = -1;
  const int gone = unlist (t, i, wd, r.link_base);
  // Cleared after unlist, which needs it to find the listing. The empty base then says that there
  // is no link left to watch again.
  r.link_base.clear ();
  return gone;
}

int
directory_replaced (Watch_table *t, int wd)
{
  const auto dir = t->by_directory.find (wd);
  if (dir == t->by_directory.end ())
    return -1;
  // Nothing called in this loop changes by_directory, so the lists stay put while they are walked.
  // The bases are kept for the new watch.
  for (const auto &entry : dir->second.names)
    for (const std::size_t i : entry.second)
      {
        Record_watch &r = t->records[i];
        // Both fields are tested because a listing does not say whether it is the name's or the
        // link's, and one directory may hold both.
        if (r.dir_wd == wd)
          r.dir_wd = -1;
        if (r.link_dir_wd == wd)
          r.link_dir_wd = -1;
        wait_for_rewatch (t, i);
        // Its name may lead to another file now.
        name_record (t, i, true);
      }
  // A directory of the path went: every record found through it forgets
  // its watch there and walks its path again.
  std::vector<std::size_t> found_through = dir->second.selves;
  // A record can be gathered more than once; walk_again queues and names it once all the same.
  for (const auto &entry : dir->second.components)
    found_through.insert (found_through.end (), entry.second.begin (),
                          entry.second.end ());
  for (const std::size_t i : found_through)
    {
      std::vector<Path_watch> &path = t->records[i].path;
      path.erase (
          std::remove_if (path.begin (), path.end (),
                          [wd] (const Path_watch &p) { return p.wd == wd; }),
          path.end ());
      walk_again (t, i);
    }
  // Erased last, since the loops above read the lists through dir.
  t->by_directory.erase (dir);
  return wd;
}

void
name_record (Watch_table *t, std::size_t i, bool look_up)
{
  // Bits are only added, so a later plain report does not take back a look-up already asked for.
  name_for (t, i, look_up ? look_up_mark : 0);
}

int
note (Watch_table *t, const Change_report &ev)
{
  // Tested first, and no watch number is read: lost reports may concern any record.
  if (ev.overflow)
    {
      t->full_pass_due = true;
      t->look_up_due = true;
      return -1;
    }
  if (ev.watch_removed)
    {
      forget_watch (t, ev.wd);
      return -1;
    }
  // Without a name the report is about the watched file or directory itself, not about an entry in
  // it.
  if (ev.name.empty ())
    {
      const auto it = t->by_file.find (ev.wd);
      if (it != t->by_file.end ())
        {
          // The file a name led to moved away: the name may lead to
          // another one now.
          for (const Watched_file &w : it->second)
            {
              // Just the followed file can send its name to be looked up; a move of a file that is
              // merely drained gives a plain turn.
              name_record (t, w.record, ev.moved && w.file == 0);
              if (ev.self && !ev.moved && w.file == 0)
                name_for (t, w.record, attributes_mark);
            }
          return -1;
        }
      // The watched directory itself moved or went: the names it held
      // now lie elsewhere.
      return ev.self ? directory_replaced (t, ev.wd) : -1;
    }
  const auto dir = t->by_directory.find (ev.wd);
  if (dir == t->by_directory.end ())
    return -1;
  // Handled before the names and without returning, since one entry can be a component of one
  // record's path and the name of another record.
  const auto component = dir->second.components.find (ev.name);
  if (component != dir->second.components.end ())
    for (const std::size_t i : component->second)
      walk_again (t, i);
  const auto it = dir->second.names.find (ev.name);
  if (it == dir->second.names.end ())
    return -1;
  for (const std::size_t i : it->second)
    {
      // A name that was merely left gets a turn without a look-up; that comes when its grace is
      // over, through grace_over_mark.
      name_record (t, i, ev.arrived);
      // Only an open record has a file that its name can have left.
      if (ev.left && t->records[i].watched_fd >= 0 && !t->in_grace[i]
          && !t->leaving_due[i])
        {
          // Waits here because a report brings no time to reckon the grace's end from. Skipping
          // records already in a grace keeps the two lists disjoint.
          t->leaving.push_back (i);
          t->leaving_due[i] = true;
        }
    }
  return -1;
}

void
take_turns (Watch_table *t, std::vector<Turn> *turns)
{
  turns->clear ();
  // Reports come in any order; valid_turns demands strictly rising record numbers.
  std::sort (t->named.begin (), t->named.end ());
  for (const std::size_t i : t->named)
    {
      // Marks of 3 become a turn with look_up alone, and marks of 13 one with grace_over and
      // attributes.
      turns->push_back ({i, (t->marks[i] & look_up_mark) != 0,
                         (t->marks[i] & grace_over_mark) != 0, false,
                         (t->marks[i] & attributes_mark) != 0});
      t->marks[i] = 0;
    }
  t->named.clear ();
}

void
forget_named (Watch_table *t)
{
  // A lookup asked for is not covered by a pass: it becomes the pass's.
  for (const std::size_t i : t->named)
    {
      // Just the look-up outlives the marks; an ended grace or changed attributes are dropped with
      // them. look_up_due itself stays set for the pass to read.
      t->look_up_due |= (t->marks[i] & look_up_mark) != 0;
      t->marks[i] = 0;
    }
  t->named.clear ();
  t->full_pass_due = false;
}

void
take_rewatch (Watch_table *t, std::vector<std::size_t> *records)
{
  records->clear ();
  // The swap empties the wait before the flags are cleared, so a record whose watch fails again
  // can be queued anew by wait_for_rewatch.
  records->swap (t->rewatch);
  std::sort (records->begin (), records->end ());
  for (const std::size_t i : *records)
    {
      t->rewatch_due[i] = false;
      t->records[i].walk_due = false;
    }
}

void
walk_again (Watch_table *t, std::size_t i)
{
  // Lets the record wait although its name and link watches may still be in place; without it
  // valid () would refuse a waiting record that lacks nothing.
  t->records[i].walk_due = true;
  wait_for_rewatch (t, i);
  name_record (t, i, true);
}

void
wait_for_rewatch (Watch_table *t, std::size_t i)
{
  if (!t->rewatch_due[i])
    t->rewatch.push_back (i);
  t->rewatch_due[i] = true;
}

void
begin_grace (Watch_table *t, std::size_t i, timespec end)
{
  // A second departure during a grace does not prolong it: the first end stands.
  if (t->in_grace[i])
    return;
  // A clock that failed for a moment must not put the graces out of order.
  if (!t->graces.empty () && timespec_earlier (end, t->graces.back ().end))
    end = t->graces.back ().end;
  // Appending keeps the order because of the adjustment above: if the last grace ends at 10 s, a
  // new end of 9 s becomes 10 s.
  t->graces.push_back ({i, end});
  t->in_grace[i] = true;
  if (t->leaving_due[i])
    {
      remove_value (&t->leaving, i);
      t->leaving_due[i] = false;
    }
}

void
begin_graces (Watch_table *t, timespec end)
{
  std::vector<std::size_t> leaving;
  // Swapped out first, and each flag cleared before begin_grace, which would otherwise remove the
  // record from t->leaving itself, one search at a time.
  leaving.swap (t->leaving);
  for (const std::size_t i : leaving)
    {
      t->leaving_due[i] = false;
      begin_grace (t, i, end);
    }
}

void
cancel_grace (Watch_table *t, std::size_t i)
{
  // A departure not yet turned into a grace is called off too, or begin_graces would start one for
  // a file the record no longer has.
  if (t->leaving_due[i])
    {
      remove_value (&t->leaving, i);
      t->leaving_due[i] = false;
    }
  if (!t->in_grace[i])
    return;
  t->in_grace[i] = false;
  for (auto it = t->graces.begin (); it != t->graces.end (); ++it)
    if (it->record == i)
      {
        t->graces.erase (it);
        return;
      }
}

bool
first_grace_end (const Watch_table *t, timespec *end)
{
  // The list is ordered, so its front ends first. With no grace running, *end is left untouched.
  if (t->graces.empty ())
    return false;
  *end = t->graces.front ().end;
  return true;
}

void
end_graces (Watch_table *t, timespec now)
{
  std::size_t n = 0;
  // Stops at the first grace still running, which the order allows: ends of 5, 7 and 12 with now
  // at 8 give n = 2.
  while (n < t->graces.size ()
         && !timespec_earlier (now, t->graces[n].end))
    {
      const std::size_t i = t->graces[n++].record;
      t->in_grace[i] = false;
      name_for (t, i, grace_over_mark);
    }
  // Removes the ended graces in one step, so the indices used in the loop hold and the rest keep
  // their order.
  t->graces.erase (t->graces.begin (), t->graces.begin () + n);
}

// Strictly rising numbers prove that no record has two turns. The range test comes before
// watches_found, which indexes by the number.
bool
valid_turns (const Watch_table *t, const std::vector<Turn> &turns)
{
  for (std::size_t k = 0; k < turns.size (); k++)
    if (turns[k].i >= t->records.size ()
        || (k > 0 && turns[k - 1].i >= turns[k].i)
        || !watches_found (t, turns[k].i))
      return false;
  return true;
}

bool
valid (const Watch_table *t)
{
  const std::size_t n = t->records.size ();
  if (n == 0
      && !(t->by_file.empty () && t->by_directory.empty ()
           && t->named.empty () && t->rewatch.empty ()
           && t->leaving.empty () && t->graces.empty ()))
    return false;
  // The wait is checked one way: a waiting record must lack something, but one that lacks a
  // directory watch, say because it was refused, need not be waiting.
  for (std::size_t i = 0; i < n; i++)
    if (!watches_found (t, i) || !distinct_retired_files (t->records[i])
        || (t->rewatch_due[i] && !lacks_directory_watch (t->records[i])))
      return false;
  return valid_file_map (t) && valid_directory_map (t)
         && valid_once_list (t->named, t->marks, n)
         && valid_once_list (t->rewatch, t->rewatch_due, n)
         && valid_graces (t, n);
}

}  // namespace lorp
