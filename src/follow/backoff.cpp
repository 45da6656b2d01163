#include "src/follow/backoff.hpp"

#include <algorithm>

#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"

namespace lorp {

void
start_backoff (Open_backoff *b, std::size_t n_files, double interval)
{
  b->interval = interval;
  b->records.assign (n_files, {});
  b->waiting.clear ();
}

bool
open_due (const Open_backoff *b, std::size_t i, timespec now)
{
  const Backoff &r = b->records[i];
  return r.intervals == 0 || !timespec_earlier (now, r.due);
}

void
note_open (Open_backoff *b, std::size_t i, bool out_of_descriptors,
           timespec now)
{
  Backoff &r = b->records[i];
  if (!out_of_descriptors)
    {
      if (r.intervals != 0)
        {
          const std::size_t last = b->waiting.back ();
          b->waiting[r.at] = last;
          b->records[last].at = r.at;
          b->waiting.pop_back ();
        }
      r = {};
      return;
    }
  if (r.intervals == 0)
    {
      r.at = b->waiting.size ();
      b->waiting.push_back (i);
    }
  r.intervals = r.intervals == 0
                    ? 1
                    : std::min (2 * r.intervals, max_backoff_intervals);
  r.due = timespec_add_saturating (now,
                                   dtotimespec (b->interval * r.intervals));
}

std::vector<std::size_t>
waiting_records (const Open_backoff *b)
{
  std::vector<std::size_t> v = b->waiting;
  std::sort (v.begin (), v.end ());
  return v;
}

void
due_now (Open_backoff *b, std::size_t i)
{
  b->records[i].due = {0, 0};
}

bool
valid_backoff (const Open_backoff *b)
{
  std::size_t n = 0;
  for (const Backoff &r : b->records)
    n += r.intervals != 0;
  if (n != b->waiting.size ())
    return false;
  for (std::size_t k = 0; k < b->waiting.size (); k++)
    {
      const std::size_t i = b->waiting[k];
      if (i >= b->records.size () || b->records[i].intervals == 0
          || b->records[i].at != k)
        return false;
    }
  return true;
}

}  // namespace lorp
