// The processes of --pid that the follow loop watches: a pidfd for each
// where the kernel gives one, kill (pid, 0) otherwise, and once a pidfd has
// reported, until the parent has reaped the process.
#pragma once

#include <cstddef>
#include <poll.h>
#include <sys/types.h>
#include <vector>

namespace lorp {

// A process given with --pid that has not been found dead.  Its pidfd
// reports its end; kill (pid, 0) still finds it until its parent reaps it,
// and only then is it dead for the loop.
struct Watched_process
{
  pid_t pid = 0;
  // Until the pidfd reports; -1 where none could be had, or the event mode
  // was given up: the loop then asks kill after every round without data.
  int fd = -1;
  // The pidfd has reported: the loop asks kill, soon and then less often.
  bool ended = false;
};

struct Processes
{
  // Whether any process was given at all: with none, none is ever dead.
  bool any_given = false;
  // The processes not yet found dead; one found dead leaves for good, even
  // when its number is given to another process later.
  std::vector<Watched_process> list;
  // While an ended process is still found alive: the next pause before it
  // is looked at, doubling from a millisecond on.
  double ended_pause = 0;

  Processes () = default;
  ~Processes ();
  Processes (const Processes &) = delete;
  Processes &operator= (const Processes &) = delete;
};

// Take the processes of --pid, each asked with kill until it has a pidfd.
void start_processes (Processes *p);
// A pidfd for each process, where the kernel gives one.
void watch_processes (Processes *p);
// Close the pidfds: from now on each process is asked with kill.
void unwatch_processes (Processes *p);

// Add the pidfds to the pause's descriptors, in the order of the list;
// take_process_ends reads them back from fds[at] on and says whether any
// reported.
void add_pidfds (const Processes *p, std::vector<pollfd> *fds);
[[nodiscard]] bool take_process_ends (Processes *p,
                                      const std::vector<pollfd> &fds,
                                      std::size_t at);

// Whether a pidfd has reported the end of a process that kill still
// finds: its parent may not have reaped it yet.
[[nodiscard]] bool any_process_ended (const Processes *p);
// How long the pause may be before an ended process is looked at again:
// from a millisecond on, doubling at each call.
[[nodiscard]] double next_process_look (Processes *p);

// Whether a process not yet found ended lacks a pidfd: the loop asks
// kill about it after every interval.
[[nodiscard]] bool any_asked_with_kill (const Processes *p);

// Ask kill about every process without a pidfd; those gone leave the
// list.  Whether every process of --pid is dead by now.
[[nodiscard]] bool look_at_processes (Processes *p);
// Whether every process of --pid has been found dead (false without
// --pid).
[[nodiscard]] bool every_process_dead (const Processes *p);

}  // namespace lorp
