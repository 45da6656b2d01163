// Names that could not be opened for lack of descriptors (EMFILE, ENFILE).
// The lack is the run's (or the system's), not the name's: every try fails
// alike until a descriptor comes free, so the names wait together.  They
// try again the interval after the first failure, then twice as long after
// each round of tries that found none, up to max_backoff_intervals, and at
// once when the run gives a descriptor back.  A round tries the names in
// array order and stops at the first that still finds none: every name
// after it would find none either, so a round costs one failed try however
// many names wait.
#pragma once

#include <cstddef>
#include <ctime>
#include <set>
#include <vector>

namespace lorp {

inline constexpr unsigned max_backoff_intervals = 64;

// Invariant (valid_backoff): waiting holds exactly the records whose waits
// flag is set, and intervals is 0 exactly when it is empty.
struct Open_backoff
{
  double interval = 0;
  // Intervals that the round due at due waited for; 0 while no name waits.
  unsigned intervals = 0;
  // When the next round of tries is due (monotonic clock).
  timespec due = {0, 0};
  std::vector<bool> waits;
  // The records that wait, in array order.
  std::set<std::size_t> waiting;
};

void start_backoff (Open_backoff *b, std::size_t n_files, double interval);

// Whether closed record i may try its name at now: it does not wait, or a
// round of tries is due.
[[nodiscard]] bool open_due (const Open_backoff *b, std::size_t i,
                             timespec now);

// Record i tried its name at now: out_of_descriptors, whether it is left
// closed for lack of descriptors (it then waits with the others; a round
// that was due waits longer than the last), rather than open or closed for
// another reason (it no longer waits).
void note_open (Open_backoff *b, std::size_t i, bool out_of_descriptors,
                timespec now);

// Whether record i waits.
[[nodiscard]] bool waits (const Open_backoff *b, std::size_t i);

// The first record from i on that waits, or none when none does.
inline constexpr std::size_t no_record = static_cast<std::size_t> (-1);
[[nodiscard]] std::size_t next_waiting (const Open_backoff *b, std::size_t i);

// Whether a round of tries is due at now.
[[nodiscard]] bool round_due (const Open_backoff *b, timespec now);

// When the next round is due; zero while no name waits.
[[nodiscard]] timespec next_round (const Open_backoff *b);

// The next round is due now (the run gave a descriptor back).
void due_now (Open_backoff *b);

[[nodiscard]] bool valid_backoff (const Open_backoff *b);

}  // namespace lorp
