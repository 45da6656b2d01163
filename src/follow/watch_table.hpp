// Which records a kernel report concerns: the bookkeeping of the watches
// that the pause of the follow loop sets.  Pure bookkeeping: the caller
// makes the kernel calls and hands in watch numbers and reports.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace lorp {

struct Change_report;

// One file that a file watch is set for: which record, and which of its
// files (0, the file it follows; later ones are files it still drains).
struct Watched_file
{
  std::size_t record;
  std::size_t file;
  bool operator== (const Watched_file &) const = default;
};

// The file watch of one of a record's retired files (file >= 1).
struct Retired_watch
{
  std::size_t file;
  // The watch, or -1 when it was refused or the kernel dropped it.
  int wd;
};

// A directory of the path that a record's name is found through: watched
// for its own move or removal (entry empty), or also for the entry of that
// name (a symbolic link of the path, or the component that is missing).
struct Path_watch
{
  int wd;
  std::string entry;
  bool operator== (const Path_watch &) const = default;
};

// The watches of one record, and what its file watch was set for, so that
// a record that took another descriptor or file gets a new one.
struct Record_watch
{
  // Watch on the file behind the descriptor, or -1.
  int file_wd = -1;
  // Watch on the directory that holds the name, or -1.
  int dir_wd = -1;
  // A name that is a symbolic link: watch on the directory of the file it
  // led to when the record took that file, or -1.
  int link_dir_wd = -1;
  // A directory of the name's path could not be watched: the full passes
  // look at the path.  Kept beside the watches, which a pass reads with
  // it, so that a polled record found quiet costs one line of memory here.
  bool path_unwatched = false;
  // The base names that the two directory watches list the record under.
  std::string base;
  std::string link_base;
  // The watches of the files the record still drains, oldest first.
  std::vector<Retired_watch> retired;
  // The directories of the path, and whether the walk stopped at a
  // missing component whose entry is watched (path_gap: its making is
  // reported, so no timer has to try again).
  std::vector<Path_watch> path;
  // Why the last directory of the path that could not be watched was
  // refused (0: the walk itself failed).
  int path_errno = 0;
  bool path_gap = false;
  // A report on the path: it is to be walked again.
  bool walk_due = false;
  // The name is a symbolic link that could not be followed to a
  // directory: the link's directory watch is kept and the link followed
  // again after the record's next turn.
  bool link_unresolved = false;
  // What the kernel said as the watches were set: the file system of the
  // file, or of the name's directory, when its changes go unreported
  // (its name, else null), and why the file or directory watch was
  // refused (0: it was not).
  const char *file_fs = nullptr;
  const char *dir_fs = nullptr;
  int file_errno = 0;
  int dir_errno = 0;
  // The record's descriptor, device and inode when file_wd was set: not
  // owned here, only compared with the record's.
  int watched_fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct Name_hash
{
  using is_transparent = void;
  std::size_t
  operator() (std::string_view s) const
  {
    return std::hash<std::string_view>{}(s);
  }
};

// Records by the last component of their name, within one directory.
using Names = std::unordered_map<std::string, std::vector<std::size_t>,
                                 Name_hash, std::equal_to<>>;

// One watched directory: the path it was watched under, its identity
// then, the records whose names it holds, those whose path goes through
// an entry of it (components) or through the directory itself (selves),
// and whether the kernel reports its entries (any but selves asked it).
struct Directory_watch
{
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  Names names;
  Names components;
  std::vector<std::size_t> selves;
  bool entries_watched = false;
};

// A record's turn between full passes, and whether its name is to be
// looked up at once (a file took the name, or its file moved away), or
// again because its grace is over; pass: the turn stands for a pass over
// the record (it is polled); attributes: a report said that the file's
// attributes changed (or it was removed), so its name may lead nowhere
// now.
struct Turn
{
  std::size_t i;
  bool look_up = false;
  bool grace_over = false;
  bool pass = false;
  bool attributes = false;
  // The pass alone brought it: no report named the record.
  bool pass_only = false;
};

// The file of an open record left its name (removed, moved away, its last
// link gone).  The name is looked up again only at end (monotonic clock),
// so that the new file of a rotation, which takes the name a moment later,
// replaces the old one with one notice.
struct Grace
{
  std::size_t record;
  timespec end;
};

// Invariants (valid () checks them all):
// - records[i].file_wd >= 0 exactly when by_file[file_wd] holds {i, 0};
//   a retired watch {k, wd} of record i with wd >= 0 exactly when
//   by_file[wd] holds {i, k}; every entry of by_file holds at least one
//   pair, each pair once, and names a record that holds that watch.  A
//   record's retired files have distinct numbers, none of them 0.
// - records[i].dir_wd >= 0 exactly when by_directory[dir_wd] lists i under
//   records[i].base, and likewise link_dir_wd with link_base; a record is
//   listed nowhere else but for its path: each path watch {wd, entry} of
//   record i lists i once under entry in the components of wd (in its
//   selves for an empty entry), and nothing else lists it there; every
//   list and every directory entry is non-empty.  A directory that lists
//   a name or a component has its entries watched.
// - named lists each record at most once, and marks[i] != 0 exactly when
//   i is in named; rewatch likewise with rewatch_due, and a record waiting
//   there lacks one of its directory watches (the name's, or that of
//   a link whose base it still has), or is to walk its path again.
// - graces lists each record at most once, in the order of their ends,
//   and in_grace[i] exactly when i is there; leaving likewise with
//   leaving_due, and none of its records is in graces.
// - With no records (no event queue) every container is empty.
struct Watch_table
{
  std::vector<Record_watch> records;
  std::unordered_map<int, std::vector<Watched_file>> by_file;
  std::unordered_map<int, Directory_watch> by_directory;
  // Records that reports named since their last turn, and per record what
  // named it (the bits of the marks).
  std::vector<std::size_t> named;
  std::vector<unsigned char> marks;
  // Records whose directory watch went away (the directory was moved or
  // removed, or the kernel dropped the watch): to be watched again.
  std::vector<std::size_t> rewatch;
  std::vector<bool> rewatch_due;
  // Open records whose name a report said was left: their graces begin
  // when the caller has the time (begin_graces).
  std::vector<std::size_t> leaving;
  std::vector<bool> leaving_due;
  // The graces running.  All are equally long, so the order they began
  // in is the order they end in.
  std::vector<Grace> graces;
  std::vector<bool> in_grace;
  // Reports were lost, or a file watch went: only a full pass can tell
  // what changed.
  bool full_pass_due = false;
  // Reports were lost, or a name could not be looked up: the next full
  // pass looks up every name.
  bool look_up_due = false;
};

// An empty table for n records; 0 empties it for good.
void reset_watch_table (Watch_table *t, std::size_t n_records);

// Record i's file watch is wd (-1: refused), set for its descriptor fd on
// the file dev, ino; a record that then holds another is watched anew.
void add_file_watch (Watch_table *t, std::size_t i, int wd, int fd, dev_t dev,
                     ino_t ino);
// Directory path (dev, ino when watched), watch wd, holds record i's name
// under base: its reports about base name the record.
void add_directory_watch (Watch_table *t, std::size_t i, int wd,
                          const std::string &path, std::string_view base,
                          dev_t dev, ino_t ino);
// The directory of the file that record i's name, a symbolic link, leads
// to.
void add_link_directory_watch (Watch_table *t, std::size_t i, int wd,
                               const std::string &path, std::string_view base,
                               dev_t dev, ino_t ino);
// A directory of the path of record i's name: for its own move or removal
// (entry empty), or for that entry too.
void add_path_watch (Watch_table *t, std::size_t i, int wd,
                     const std::string &path, std::string_view entry,
                     dev_t dev, ino_t ino);
// Forget every path watch of record i; the watches that no record uses
// any more are added to gone (the caller removes them from the kernel).
void drop_path_watches (Watch_table *t, std::size_t i, std::vector<int> *gone);
// Whether directory wd has its entries watched while nothing lists a name
// or component of it any more; the caller narrows the kernel's watch and
// says so with entries_narrowed.
[[nodiscard]] bool entries_unneeded (const Watch_table *t, int wd);
void entries_narrowed (Watch_table *t, int wd);
// The watch of record i's retired file number file (>= 1), or -1 for one
// refused.
void add_retired_watch (Watch_table *t, std::size_t i, std::size_t file,
                        int wd);
// Forget record i's file or directory watch: the watch number when no other
// record uses it any more (the caller removes it from the kernel), else -1.
[[nodiscard]] int drop_file_watch (Watch_table *t, std::size_t i);
[[nodiscard]] int drop_directory_watch (Watch_table *t, std::size_t i);
[[nodiscard]] int drop_link_directory_watch (Watch_table *t, std::size_t i);
[[nodiscard]] int drop_retired_watch (Watch_table *t, std::size_t i,
                                      std::size_t file);

// The directory of watch wd was moved or removed, or its name now leads
// to another one: the watch is forgotten, and every record under it waits
// for a new one and gets a turn.  wd, for the caller to remove, or -1 when
// the table did not hold it.
[[nodiscard]] int directory_replaced (Watch_table *t, int wd);

// Name record i for a turn; look_up when its name is to be looked up at
// once.
void name_record (Watch_table *t, std::size_t i, bool look_up = false);

// Take in one report: name the records it concerns, note watches that went.
// A watch that the caller has to remove from the kernel (a directory moved
// away, watched no more), or -1.
[[nodiscard]] int note (Watch_table *t, const Change_report &ev);

// The records named since the last call, in array order, each once.
void take_turns (Watch_table *t, std::vector<Turn> *turns);
// A full pass covers every record: what was named is forgotten, except
// that a lookup asked for makes the pass look up every name.
void forget_named (Watch_table *t);
// The records waiting for a directory watch, in array order, taken out of
// the wait.
void take_rewatch (Watch_table *t, std::vector<std::size_t> *records);
void wait_for_rewatch (Watch_table *t, std::size_t i);
// Record i's path changed: walk it again, set its watches anew, and look
// up its name.
void walk_again (Watch_table *t, std::size_t i);

// The grace of record i, open, ends at end, unless one is running.  An end
// earlier than the last one given is taken as that one.
void begin_grace (Watch_table *t, std::size_t i, timespec end);
// The records that reports said were left begin their graces, to end at
// end.
void begin_graces (Watch_table *t, timespec end);
// Record i took another file or none: its grace, if any, is over for
// nothing.
void cancel_grace (Watch_table *t, std::size_t i);
// The earliest end of a running grace, if any.
[[nodiscard]] bool first_grace_end (const Watch_table *t, timespec *end);
// The graces that have ended by now name their records for a turn that
// looks up their names again; not just before a full pass, which forgets
// what was named.
void end_graces (Watch_table *t, timespec now);

// Cheap checks of what one round touched: every turn's record named once,
// and its watches found under it.
[[nodiscard]] bool valid_turns (const Watch_table *t,
                                const std::vector<Turn> &turns);
// Every invariant above; costs a walk of the whole table.
[[nodiscard]] bool valid (const Watch_table *t);

}  // namespace lorp
