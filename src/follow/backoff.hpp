// Names that could not be opened for lack of descriptors (EMFILE, ENFILE):
// while the run holds all the descriptors it may, every try fails, so
// each record waits the interval after its first failure, then twice as
// long after each further one, up to max_backoff_intervals; a descriptor
// that the run gives back lets the waiting records try again at once.
#pragma once

#include <cstddef>
#include <ctime>
#include <vector>

namespace lorp {

inline constexpr unsigned max_backoff_intervals = 64;

struct Backoff
{
  // Intervals to wait after the last failure; 0 while the record does not
  // wait.
  unsigned intervals = 0;
  // When it may try again (monotonic clock).
  timespec due = {0, 0};
  // Its place in Open_backoff::waiting while it waits.
  std::size_t at = 0;
};

// Invariant (valid_backoff): waiting lists, once each, the records whose
// intervals are not 0, each at its place; in no particular order, so that
// a record leaves it in constant time.
struct Open_backoff
{
  double interval = 0;
  std::vector<Backoff> records;
  std::vector<std::size_t> waiting;
};

void start_backoff (Open_backoff *b, std::size_t n_files, double interval);

// Whether closed record i may try its name at now.
[[nodiscard]] bool open_due (const Open_backoff *b, std::size_t i,
                             timespec now);

// Record i tried its name at now: out_of_descriptors, whether it is left
// closed for lack of descriptors (it then waits, longer than before),
// rather than open or closed for another reason (it no longer waits).
void note_open (Open_backoff *b, std::size_t i, bool out_of_descriptors,
                timespec now);

// The records that wait, in array order.
[[nodiscard]] std::vector<std::size_t> waiting_records (const Open_backoff *b);

// Waiting record i is due now (the run gave a descriptor back).
void due_now (Open_backoff *b, std::size_t i);

[[nodiscard]] bool valid_backoff (const Open_backoff *b);

}  // namespace lorp
