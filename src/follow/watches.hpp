// The kernel's watches of the follow loop: the descriptor that reports
// come from, the table that says which records a report concerns, and when
// a directory that went is tried again.  Every watch change goes through
// here, so that the kernel's watches and the table stay in step.
#pragma once

#include "src/follow/watch_table.hpp"

#include <cstddef>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace lorp {

struct File_spec;
struct Retired_files;

// Why a record is polled: looked at in the passes of the event mode, or
// in every pass of a run that polls, instead of only when a report names
// it.  The watches say it of each record; --debug tells it.  Those that
// say errnum come with the system's error number of the failure (0: none
// to show).
enum class Poll_reason
{
  // Reports cover it: no pass looks at it.
  none,
  // Reasons that every record of the run is polled for.
  // ---disable-inotify.
  asked,
  // A build without the kernel's change reports.
  not_built,
  // -s 0: there is no pause to wait for reports in.
  zero_interval,
  // The kernel gave no descriptor for its reports (errnum).
  no_reports,
  // Reading the reports failed (errnum), or they ended.
  reports_failed,
  // The pause's wait for reports failed (errnum).
  wait_failed,
  // The monotonic clock that the pause measures with failed (errnum).
  clock_failed,
  // A watch could not be set (errnum): the record's own file watch, or
  // one whose failure gave the event mode up; or the kernel dropped the
  // record's file watch.
  no_watch,
  // Reasons of one record's own.
  // Its file, or the directory of its name, lies on a file system whose
  // changes go unreported (fs_name says which).
  unreported_fs,
  // The directory of its name, or one above it, could not be watched
  // (errnum, when a call said why), or its name ends in a slash.
  no_directory_watch,
  // A symbolic link in its name could not be followed to a directory.
  link_unresolved,
  // Closed by an error (errnum), with nothing that would report its
  // name's return (following by descriptor with --retry).
  closed,
  // A character device or socket: what arrives there is never reported,
  // and its descriptor, which waits in the pause's poll set while reads
  // find data, was ready with nothing to read (an end of file, a hang-up).
  device,
};

struct Poll_why
{
  Poll_reason reason = Poll_reason::none;
  const char *fs_name = nullptr;
  int errnum = 0;
  bool operator== (const Poll_why &) const = default;
};

// A character device or socket while reads find data: its descriptor
// waits in the pause's poll set, and a poll that finds it ready names the
// record for a turn.  A descriptor that is ready with nothing to read
// (/dev/null, a terminal hung up) would end every pause at once, so a
// turn that the poll set gave and that read nothing has the record polled
// every interval instead, until a read finds data again.
struct Input_watch
{
  bool polled = false;
  // The pause found the descriptor ready: the record's turn is to tell
  // whether that was input.
  bool ready = false;
  // What had been shown of the record (its size) after its last turn.
  off_t shown = 0;
};

struct Watches
{
  // The reports' descriptor; -1: no watches, and the table is empty.
  int fd = -1;
  // Whether reads of it wait for reports (let_reports_block).
  bool reports_block = false;
  // The pause's last look at the queue, a moment ago, found nothing in
  // it: the pass that the pause ends need not read it (what came since is
  // read by the next pause, which it ends at once).
  bool queue_seen_empty = false;
  // Seconds between full passes: the longest pause before a missing
  // directory is tried again, and the grace of a name left.
  double interval = 0;
  // While directories to be watched again are missing: when to try next,
  // and the pause after that try.
  timespec rewatch_at = {0, 0};
  double rewatch_pause = 0;
  Watch_table table;
  // The directories a pass looks at, kept to spare an allocation per
  // pass.
  std::vector<int> pass_directories;
  // Per record, why the passes look at it; and the records they look at
  // (polled, or draining retired files), in array order, each once.
  std::vector<Poll_why> why;
  std::vector<bool> holds_retired;
  std::vector<std::size_t> in_passes;
  // Per record, its input (only for character devices and sockets); and
  // the records whose descriptors wait in the pause's poll set, in array
  // order, each once.
  std::vector<Input_watch> inputs;
  std::vector<std::size_t> in_poll_set;

  Watches () = default;
  ~Watches ();
  Watches (const Watches &) = delete;
  Watches &operator= (const Watches &) = delete;
};

// Move a descriptor of our own to the top of the usual range, so that the
// descriptors of followed files, which "closing %s (fd=%d)" shows, get the
// same numbers as when plain sleeping; at least off 0, 1 and 2, which
// stand for the standard streams.  -1 when even that fails.
[[nodiscard]] int move_out_of_the_way (int fd);

// Open the reports' descriptor now, before the followed files take every
// descriptor the limit allows, for start_watches to use; nothing when it
// cannot be had (start_watches then tries again).
void reserve_change_reports ();
// The file about to be opened would find no descriptor free but the one
// reserved: that one is given up for it.
void make_room_for_a_file ();
// Close the descriptor reserve_change_reports opened, if start_watches
// did not take it.
void release_reserved_change_reports ();

// Open the reports' descriptor and watch the records f[0 .. n_files - 1];
// the first pass is then a full one.  false, with nothing watched, when
// the event mode cannot be had.
[[nodiscard]] bool start_watches (Watches *w, const File_spec *f,
                                  std::size_t n_files, double interval);
// Give every watch up for good: the loop polls from now on.
void stop_watches (Watches *w);
// Whether the kernel reports changes (no failure has given the watches
// up).
[[nodiscard]] bool watching (const Watches *w);

// How a read of the reports begins: the queue may be empty (where its
// descriptor blocks, a look without waiting comes first), a poll has just
// said that it is not, or the pause waits in the read itself.
enum class Report_read
{
  look_first,
  ready,
  wait,
};

// Read what the kernel has reported so far into the table; whether there
// was anything.  A descriptor that fails gives the watches up.  Each read
// after the first is made only once a look says more is waiting, so that
// a blocking descriptor never blocks where no wait was meant.
bool read_reports (Watches *w, Report_read how = Report_read::look_first);
// The pause has nothing to wait for but reports: it may wait in the read
// of the queue instead of polling it first, one call instead of two.
// The descriptor blocks from then on; false where that cannot be had.
[[nodiscard]] bool let_reports_block (Watches *w);

// At the start of a pass: take the reports that it covers (unless the
// pause has just seen the queue empty), watch again
// the directories whose names now lead elsewhere, and forget what was
// named.  Whether the pass covers every record (the first, after lost
// reports, when every name is to be looked up, or without watches);
// otherwise *turns are its turns: the polled records and those that drain
// retired files, with pass set, merged with the records that reports
// named, and only their directories are looked at.
[[nodiscard]] bool begin_full_pass (Watches *w, const File_spec *f,
                                    std::vector<Turn> *turns);

// After a wait that ended at now (reported: with reports): the
// directories that went are watched again at once, those still missing
// once their pause is over.
void renew_after_wait (Watches *w, const File_spec *f, timespec now,
                       bool reported);
// A wait that would end at end ends earlier to try a missing directory
// again, or when a grace ends.
[[nodiscard]] timespec watch_wait_end (const Watches *w, timespec end);
// Whether records are named for turns, those whose graces ended by now
// among them.
[[nodiscard]] bool records_named (Watches *w, timespec now);

// After record i's turn (see wait.hpp, which gives the loop this call).
void update_record_watch (Watches *w, const File_spec *f,
                          Retired_files *retired, std::size_t i,
                          bool full_pass);
// A pass looked record i's name up (f is the record): st is what it
// leads to, or null when it is missing.  Where the name stands for its
// directory in the passes (a directory on a file system whose changes go
// unreported), a name missing or on another file system has the
// directory looked at now.
void name_looked_up (Watches *w, const File_spec *f, std::size_t i,
                     const struct stat *st);
// Record i's file, open by name, has lost its last link: its name is
// looked up again when a grace is over (a turn that says grace_over),
// unless it took another file meanwhile.  Directory reports that its name
// was removed or moved away begin the same grace.
void name_left (Watches *w, std::size_t i);
// Whether record i's name is in its grace: what the name leads to is not
// looked at until it ends.
[[nodiscard]] bool in_grace (const Watches *w, std::size_t i);

// Why record i is polled (reason none: it is not), while watching.
[[nodiscard]] Poll_why poll_reason (const Watches *w, std::size_t i);
// Whether a pass's turn of record i that finds its file unchanged, and its
// name leading to it, leaves its watches as they are: an open regular
// file polled only because its file system's changes go unreported, whose
// file watch stands for the file it has, with no retired or renewed watch
// and no grace; by name, its directory watched and its path walked; by
// descriptor, no directory or path watch.
[[nodiscard]] bool steadily_polled (const Watches *w, const File_spec *f,
                                    std::size_t i);
// Whether record i's descriptor waits in the pause's poll set for input.
[[nodiscard]] bool waits_for_input (const Watches *w, std::size_t i);
// The pause found record i's descriptor ready (input, its end, a
// hang-up): the record is named for a turn, after which it waits in the
// poll set again only if the turn read something.
void input_ready (Watches *w, std::size_t i);
// Whether the event mode has a pass to make at the end of the interval:
// some record is polled or drains retired files, or a lookup of every
// name is due.
[[nodiscard]] bool pass_wanted (const Watches *w);
// Whether reports were lost since the last call, so that every name has to
// be looked up.
[[nodiscard]] bool take_look_up_due (Watches *w);
// A name could not be looked up now: the next full pass looks up every
// name.
void look_up_all_at_next_pass (Watches *w);

}  // namespace lorp
