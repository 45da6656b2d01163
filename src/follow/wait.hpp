// The pause of the follow loop, and what ends it.  Where the kernel tells
// of changes (inotify) and of the end of a process (pidfd), the loop waits
// for them and learns which records they concern; otherwise, or when the
// watches cannot be kept, the pause is the plain sleep of the interval.
// Either way a standard output whose reader has gone ends the run.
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

struct File_spec;

// The watches set for one record, and what the file watch was set for, so
// that a record that took another descriptor or file gets a new one.
struct Record_watch
{
  // Watch on the file behind the descriptor, or -1.
  int wd = -1;
  // Watch on the directory that holds the name, or -1.
  int parent_wd = -1;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A record's turn between full passes, and whether an event about its own
// file (moved, removed, attributes) asked for it.
struct Turn
{
  std::size_t i;
  bool self;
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

// Records by the last component of their name, within one directory watch.
using Names = std::unordered_map<std::string, std::vector<std::size_t>,
                                 Name_hash, std::equal_to<>>;

struct Follow_wait
{
  // -1: every pause is the plain sleep.
  int inotify_fd = -1;
  int pid_fd = -1;
  timespec interval = { 0, 0 };
  double sleep_interval = 0;
  // Standard output is a pipe or socket, whose reader may leave.
  bool watch_stdout = false;
  // The watched process has ended (seen through its pidfd), but the loop
  // may still find it alive until its parent reaps it: look again soon,
  // then less and less often.
  bool pid_ended = false;
  double ended_pause = 0;
  // When the last full pass ended (monotonic clock), and whether the next
  // one is due at once whatever the time (events were lost).
  timespec last_full_pass = { 0, 0 };
  bool full_pass_due = false;
  std::vector<Record_watch> watches;
  // Records that events named since their last turn, each once, and per
  // record what named it (the bits of marks).
  std::vector<std::size_t> named;
  std::vector<unsigned char> marks;
  // The lookups from an event to its records: by file watch, and by
  // directory watch and name.
  std::unordered_map<int, std::vector<std::size_t>> by_file;
  std::unordered_map<int, Names> by_directory;

  Follow_wait () = default;
  ~Follow_wait ();
  Follow_wait (const Follow_wait &) = delete;
  Follow_wait &operator= (const Follow_wait &) = delete;
};

// Set the watches for the records f[0 .. n_files - 1] before the first
// pass, unless the loop reads in blocking mode, the interval is 0 or
// ---disable-inotify was given.  Any failure leaves plain sleeping.
void start_follow_wait (Follow_wait *w, const File_spec *f,
                        std::size_t n_files, double sleep_interval,
                        bool blocking);

// Whether the loop is told of changes, rather than sleeping.
[[nodiscard]] bool waiting_for_events (const Follow_wait *w);

// At the start of a full pass: forget the reports that it covers.
void begin_full_pass (Follow_wait *w, const File_spec *f, std::size_t n_files);

// At the end of a full pass: the interval to the next one starts now, as
// the polling loop's sleep starts after its pass, so that following many
// quiet files costs no more passes than polling them.
void end_full_pass (Follow_wait *w);

// After record i's turn: renew its watches if it now has another
// descriptor or file, or none; a record that took a new file gets another
// turn, since what it gained before its watch was set goes unreported.
void update_record_watch (Follow_wait *w, const File_spec *f, std::size_t i);

enum class Wake
{
  // Turns for the records that events named (take_turns).
  turns,
  full_pass,
  // The event mode failed and was given up, after a plain sleep.
  given_up,
  // That sleep failed too; errno is set.
  sleep_failed,
};

// The pause of the event mode: until an event names a record, the next
// full pass is due, or the watched process has to be looked at.
[[nodiscard]] Wake await_change (Follow_wait *w, const File_spec *f,
                                 std::size_t n_files);

// The records named since the last call, in array order.
void take_turns (Follow_wait *w, std::vector<Turn> *turns);

// The pause of the polling loop: the plain sleep of the interval.  0, or
// -1 with errno set when the sleep failed.
[[nodiscard]] int wait_for_change (Follow_wait *w);

}  // namespace lorp
