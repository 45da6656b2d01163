// Without the Linux-only calls: no reports of changes or of a process's
// end, as on a kernel that lacks them, so the follow loop sleeps.
#include "src/follow/events.hpp"

#include <cerrno>
#include <climits>
#include <ctime>

#include "lib/safe_read.hpp"

namespace lorp {

int
open_change_reports ()
{
  errno = ENOSYS;
  return -1;
}

int
add_change_watch (int, const char *, Watch_kind)
{
  errno = ENOSYS;
  return -1;
}

void
remove_change_watch (int, int)
{
}

std::size_t
read_change_reports (int, char *, std::size_t)
{
  errno = ENOSYS;
  return SAFE_READ_FAILED;
}

bool
make_change_reports_blocking (int)
{
  errno = ENOSYS;
  return false;
}

bool
change_reports_waiting (int)
{
  return false;
}

std::size_t
wait_for_change_reports (int, char *, std::size_t)
{
  errno = ENOSYS;
  return SAFE_READ_FAILED;
}

std::size_t
longest_change_report ()
{
  return 0;
}

bool
next_change_report (const char *, std::size_t, std::size_t *, Change_report *)
{
  return false;
}

// Nothing is reported here, but the question never comes up: without a
// queue of reports every record is polled.
bool
change_reports_reach (int, const char *, const char **fs_name)
{
  *fs_name = nullptr;
  return true;
}

int
open_process_watch (pid_t)
{
  return -1;
}

// poll's milliseconds, rounded up so that the pause is never short.
int
poll_for (pollfd *fds, nfds_t n, const timespec *left)
{
  const long long ms = static_cast<long long> (left->tv_sec) * 1000
                       + (left->tv_nsec + 999999) / 1000000;
  return poll (fds, n, ms > INT_MAX ? INT_MAX : static_cast<int> (ms));
}

bool
monotonic_now (timespec *now)
{
  return clock_gettime (CLOCK_MONOTONIC, now) == 0;
}

}  // namespace lorp
