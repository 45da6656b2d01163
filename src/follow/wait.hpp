// The pause between two passes of the follow loop.  Where the kernel tells
// of changes (inotify) and of the end of a process (pidfd), the pause ends
// as soon as a followed file or the watched process may have something new
// for the next pass; otherwise, or when the watches cannot be kept, it is
// the plain sleep of the interval.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/types.h>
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

struct Follow_wait
{
  // -1: every pause is the plain sleep.
  int inotify_fd = -1;
  int pid_fd = -1;
  timespec interval = {0, 0};
  // A watch was set after the last status query of its file: what changed
  // in between would go unreported, so the next pause is skipped.
  bool missed = false;
  // The watched process has ended (seen through its pidfd), but the loop
  // may still find it alive until its parent reaps it: look again soon,
  // then less and less often.
  bool pid_ended = false;
  double ended_pause = 0;
  std::vector<Record_watch> watches;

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

// At the start of a pass: forget the reports that this pass covers.
void drain_follow_events (Follow_wait *w, const File_spec *f,
                          std::size_t n_files);

// After record i's turn: renew its watches if it now has another
// descriptor or file, or none.
void update_record_watch (Follow_wait *w, const File_spec *f, std::size_t i);

// The pause after a pass without data: until the interval has passed or a
// change is reported.  0, or -1 with errno set when the sleep failed.
[[nodiscard]] int wait_for_change (Follow_wait *w, const File_spec *f,
                                   std::size_t n_files,
                                   double sleep_interval);

}  // namespace lorp
