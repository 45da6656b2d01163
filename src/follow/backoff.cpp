/*
 * Spaces out the retries of names that found no free descriptor, with one timer shared by them
 * all. A caller asks open_due before a try and reports the outcome to note_open, which updates the
 * waiting records and the timer. The waits flags answer for a single record and the ordered set
 * serves next_waiting, so both must change together.
 */
#include "src/follow/backoff.hpp"

#include <algorithm>

#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"

namespace lorp {

void
start_backoff (Open_backoff *b, std::size_t n_files, double interval)
{
  b->interval = interval;
  b->intervals = 0;
  b->due = {0, 0};
  b->waits.assign (n_files, false);
  b->waiting.clear ();
}

bool
round_due (const Open_backoff *b, timespec now)
{
  return b->intervals != 0 && !timespec_earlier (now, b->due);
}

bool
open_due (const Open_backoff *b, std::size_t i, timespec now)
{
  return !b->waits[i] || round_due (b, now);
}

void
note_open (Open_backoff *b, std::size_t i, bool out_of_descriptors,
           timespec now)
{
  if (!out_of_descriptors)
    {
      if (b->waits[i])
        {
          b->waits[i] = false;
          b->waiting.erase (i);
          if (b->waiting.empty ())
            b->intervals = 0;
        }
      return;
    }
  if (!b->waits[i])
    {
      b->waits[i] = true;
      b->waiting.insert (i);
    }
  // A name that joins between rounds waits for the next with the others.
  if (b->intervals != 0 && !round_due (b, now))
    return;
  // With an interval of 0.5 the first failure waits 0.5 seconds, the next due round that fails 1,
  // then 2, up to 32 seconds at 64 intervals.
  b->intervals = b->intervals == 0
                     ? 1
                     : std::min (2 * b->intervals, max_backoff_intervals);
  b->due = timespec_add_saturating (now,
                                    dtotimespec (b->interval * b->intervals));
}

bool
waits (const Open_backoff *b, std::size_t i)
{
  return b->waits[i];
}

std::size_t
next_waiting (const Open_backoff *b, std::size_t i)
{
  const auto at = b->waiting.lower_bound (i);
  return at == b->waiting.end () ? no_record : *at;
}

timespec
next_round (const Open_backoff *b)
{
  return b->intervals == 0 ? timespec{0, 0} : b->due;
}

void
due_now (Open_backoff *b)
{
  // Zero is not later than any monotonic reading, so round_due holds at once; intervals is kept,
  // so a round that still fails doubles the wait as usual.
  if (b->intervals != 0)
    b->due = {0, 0};
}

bool
valid_backoff (const Open_backoff *b)
{
  std::size_t n = 0;
  for (std::size_t i = 0; i < b->waits.size (); i++)
    if (b->waits[i])
      {
        n++;
        if (b->waiting.count (i) == 0)
          return false;
      }
  return n == b->waiting.size () && (b->intervals == 0) == (n == 0)
         && b->intervals <= max_backoff_intervals;
}

}  // namespace lorp
