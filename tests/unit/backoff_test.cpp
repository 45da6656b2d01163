#include "src/follow/backoff.hpp"

#include <gtest/gtest.h>

#include "lib/timespec.hpp"

namespace {

using namespace lorp;

timespec
at (double seconds)
{
  const time_t whole = static_cast<time_t> (seconds);
  return {whole, static_cast<long> ((seconds - whole) * 1e9)};
}

// The records that wait, in array order, as next_waiting walks them.
std::vector<std::size_t>
walk (const Open_backoff *b)
{
  std::vector<std::size_t> v;
  for (std::size_t i = next_waiting (b, 0); i != no_record;
       i = next_waiting (b, i + 1))
    v.push_back (i);
  return v;
}

// Failures at the times given, 1 s interval, each in the round that was
// due: when the next round is due after each.
TEST (Backoff, WaitsTheIntervalThenTwiceAsLongUpToItsBound)
{
  Open_backoff b;
  start_backoff (&b, 3, 1);
  EXPECT_TRUE (open_due (&b, 1, at (0)));
  EXPECT_FALSE (round_due (&b, at (0)));
  EXPECT_TRUE (timespec_is_zero (next_round (&b)));
  struct Step
  {
    double failed_at;
    unsigned intervals;
  };
  const Step steps[] = {{10, 1},   {11, 2},   {13, 4},   {17, 8},
                        {25, 16},  {41, 32},  {73, 64},  {137, 64},
                        {201, 64}};
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.failed_at);
      note_open (&b, 1, true, at (s.failed_at));
      EXPECT_EQ (b.intervals, s.intervals);
      EXPECT_EQ (next_round (&b).tv_sec,
                 static_cast<time_t> (s.failed_at + s.intervals));
      EXPECT_FALSE (open_due (&b, 1, at (s.failed_at + s.intervals - 0.01)));
      EXPECT_FALSE (round_due (&b, at (s.failed_at + s.intervals - 0.01)));
      EXPECT_TRUE (open_due (&b, 1, at (s.failed_at + s.intervals)));
      EXPECT_TRUE (round_due (&b, at (s.failed_at + s.intervals)));
      // The others do not wait.
      EXPECT_TRUE (open_due (&b, 0, at (s.failed_at)));
      EXPECT_TRUE (valid_backoff (&b));
    }
  EXPECT_EQ (walk (&b), std::vector<std::size_t>{1});
}

// A name that fails between rounds waits for the next one with the others
// and leaves the schedule as it is; the failure in a round that is due
// puts every waiting name off, the ones that were not tried too.
TEST (Backoff, NamesWaitTogether)
{
  Open_backoff b;
  start_backoff (&b, 5, 0.5);
  note_open (&b, 3, true, at (1));
  note_open (&b, 0, true, at (1));
  note_open (&b, 4, true, at (1.2));
  EXPECT_EQ (b.intervals, 1u);
  EXPECT_EQ (walk (&b), (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ (next_waiting (&b, 1), 3u);
  EXPECT_EQ (next_waiting (&b, 5), no_record);
  for (std::size_t i : {0u, 3u, 4u})
    {
      EXPECT_FALSE (open_due (&b, i, at (1.4)));
      EXPECT_TRUE (open_due (&b, i, at (1.5)));
    }
  // The round at 1.5: record 0 still finds none.
  note_open (&b, 0, true, at (1.5));
  EXPECT_EQ (b.intervals, 2u);
  for (std::size_t i : {0u, 3u, 4u})
    {
      EXPECT_FALSE (open_due (&b, i, at (1.5)));
      EXPECT_FALSE (open_due (&b, i, at (2.4)));
      EXPECT_TRUE (open_due (&b, i, at (2.5)));
    }
  EXPECT_TRUE (open_due (&b, 1, at (1.5)));
  EXPECT_TRUE (valid_backoff (&b));
}

TEST (Backoff, OpenOrOtherFailureEndsTheWait)
{
  Open_backoff b;
  start_backoff (&b, 4, 0.5);
  for (std::size_t i : {3u, 0u, 2u})
    note_open (&b, i, true, at (1));
  note_open (&b, 3, true, at (1.5));
  EXPECT_EQ (b.intervals, 2u);
  EXPECT_EQ (walk (&b), (std::vector<std::size_t>{0, 2, 3}));
  // Record 0 leaves from the front, 3 from the end; the others wait on.
  note_open (&b, 0, false, at (2.5));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_TRUE (open_due (&b, 0, at (2.5)));
  EXPECT_FALSE (waits (&b, 0));
  note_open (&b, 3, false, at (2.5));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_EQ (walk (&b), std::vector<std::size_t>{2});
  EXPECT_EQ (b.intervals, 2u);
  // A record that was not waiting stays so.
  note_open (&b, 1, false, at (2.5));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_FALSE (waits (&b, 1));
  // Once the last leaves, the next failure starts again from one interval.
  note_open (&b, 2, false, at (2.5));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_EQ (b.intervals, 0u);
  EXPECT_TRUE (timespec_is_zero (next_round (&b)));
  note_open (&b, 0, true, at (4));
  EXPECT_EQ (b.intervals, 1u);
  EXPECT_FALSE (open_due (&b, 0, at (4.4)));
  EXPECT_TRUE (open_due (&b, 0, at (4.5)));
}

TEST (Backoff, DescriptorGivenBackMakesTheRoundDueNow)
{
  Open_backoff b;
  start_backoff (&b, 3, 1);
  // Nothing waits: nothing is due.
  due_now (&b);
  EXPECT_FALSE (round_due (&b, at (0)));
  for (int k = 0; k < 5; k++)
    note_open (&b, 1, true, at (k == 0 ? 0 : (1 << k) - 1));
  note_open (&b, 2, true, at (16));
  ASSERT_EQ (b.intervals, 16u);
  ASSERT_FALSE (round_due (&b, at (20)));
  due_now (&b);
  EXPECT_TRUE (round_due (&b, at (20)));
  EXPECT_TRUE (open_due (&b, 2, at (20)));
  // They still wait: the next failure doubles the wait again.
  note_open (&b, 1, true, at (20));
  EXPECT_EQ (b.intervals, 32u);
  EXPECT_FALSE (open_due (&b, 2, at (51)));
  EXPECT_TRUE (open_due (&b, 2, at (52)));
}

// A broken index is seen.
TEST (Backoff, ValidityCheckSeesAMisplacedRecord)
{
  Open_backoff b;
  start_backoff (&b, 3, 1);
  note_open (&b, 0, true, at (0));
  note_open (&b, 2, true, at (0));
  ASSERT_TRUE (valid_backoff (&b));
  b.waiting.erase (2);
  b.waiting.insert (1);
  EXPECT_FALSE (valid_backoff (&b));
  b.waiting.erase (1);
  b.waiting.insert (2);
  ASSERT_TRUE (valid_backoff (&b));
  b.intervals = 0;
  EXPECT_FALSE (valid_backoff (&b));
}

}  // namespace
