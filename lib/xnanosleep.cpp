#include "lib/xnanosleep.hpp"

#include <cerrno>
#include <ctime>

#include "lib/dtotimespec.hpp"

namespace lorp {

int
xnanosleep (double seconds)
{
  const timespec ts_sleep = dtotimespec (seconds);

  // After a signal the whole interval is slept again rather than what was
  // left: the follow loop only needs "at least this long".
  for (;;)
    {
      errno = 0;
      if (nanosleep (&ts_sleep, nullptr) == 0)
        return 0;
      if (errno != EINTR && errno != 0)
        return -1;
    }
}

}  // namespace lorp
