#include "src/follow/processes.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "src/follow/events.hpp"
#include "src/follow/watches.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// The pidfd has reported: readable for good once the process has ended, so
// it is polled no more.  The look at it starts again from short pauses.
void
process_ended (Processes *p, Watched_process *w)
{
  close (w->fd);
  w->fd = -1;
  w->ended = true;
  p->ended_pause = 0.001;
}

}  // namespace

Processes::~Processes () { unwatch_processes (this); }

void
start_processes (Processes *p)
{
  p->any_given = !pid.empty ();
  for (const pid_t k : pid)
    p->list.push_back ({k, -1, false});
}

void
watch_processes (Processes *p)
{
  for (Watched_process &w : p->list)
    {
      const int fd = open_process_watch (w.pid);
      w.fd = fd < 0 ? -1 : move_out_of_the_way (fd);
    }
}

void
unwatch_processes (Processes *p)
{
  for (Watched_process &w : p->list)
    if (w.fd >= 0)
      {
        close (w.fd);
        w.fd = -1;
      }
}

void
add_pidfds (const Processes *p, std::vector<pollfd> *fds)
{
  for (const Watched_process &w : p->list)
    if (w.fd >= 0)
      fds->push_back ({w.fd, POLLIN, 0});
}

bool
take_process_ends (Processes *p, const std::vector<pollfd> &fds,
                   std::size_t at)
{
  bool any = false;
  for (Watched_process &w : p->list)
    if (w.fd >= 0 && fds[at++].revents != 0)
      {
        process_ended (p, &w);
        any = true;
      }
  return any;
}

bool
any_process_ended (const Processes *p)
{
  return std::any_of (p->list.begin (), p->list.end (),
                      [] (const Watched_process &w) { return w.ended; });
}

double
next_process_look (Processes *p)
{
  const double look = p->ended_pause;
  p->ended_pause *= 2;
  return look;
}

bool
any_asked_with_kill (const Processes *p)
{
  for (const Watched_process &w : p->list)
    if (w.fd < 0 && !w.ended)
      return true;
  return false;
}

bool
look_at_processes (Processes *p)
{
  if (!p->any_given)
    return false;
  // Backwards, since a dead process gives its place to the last one.  One
  // that we may not signal still exists.
  for (std::size_t k = p->list.size (); k-- > 0;)
    {
      const Watched_process &w = p->list[k];
      if (w.fd < 0 && kill (w.pid, 0) != 0 && errno != EPERM)
        {
          p->list[k] = p->list.back ();
          p->list.pop_back ();
        }
    }
  return every_process_dead (p);
}

bool
every_process_dead (const Processes *p)
{
  return p->any_given && p->list.empty ();
}

}  // namespace lorp
