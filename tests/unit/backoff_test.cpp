#include "src/follow/backoff.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lorp;

timespec
at (double seconds)
{
  const time_t whole = static_cast<time_t> (seconds);
  return {whole, static_cast<long> ((seconds - whole) * 1e9)};
}

// Failures at the times given, 1 s interval: when the record may try
// again after each.
TEST (Backoff, WaitsTheIntervalThenTwiceAsLongUpToItsBound)
{
  Open_backoff b;
  start_backoff (&b, 3, 1);
  EXPECT_TRUE (open_due (&b, 1, at (0)));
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
      EXPECT_EQ (b.records[1].intervals, s.intervals);
      EXPECT_FALSE (open_due (&b, 1, at (s.failed_at + s.intervals - 0.01)));
      EXPECT_TRUE (open_due (&b, 1, at (s.failed_at + s.intervals)));
      // The others do not wait.
      EXPECT_TRUE (open_due (&b, 0, at (s.failed_at)));
      EXPECT_TRUE (valid_backoff (&b));
    }
  EXPECT_EQ (waiting_records (&b), std::vector<std::size_t>{1});
}

TEST (Backoff, OpenOrOtherFailureEndsTheWait)
{
  Open_backoff b;
  start_backoff (&b, 4, 0.5);
  for (std::size_t i : {3u, 0u, 2u})
    {
      note_open (&b, i, true, at (1));
      note_open (&b, i, true, at (2));
    }
  EXPECT_EQ (waiting_records (&b), (std::vector<std::size_t>{0, 2, 3}));
  // Record 0 leaves from the front, 3 from the end, in either order.
  note_open (&b, 0, false, at (3));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_TRUE (open_due (&b, 0, at (3)));
  note_open (&b, 3, false, at (3));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_EQ (waiting_records (&b), std::vector<std::size_t>{2});
  // A record that was not waiting stays so.
  note_open (&b, 1, false, at (3));
  EXPECT_TRUE (valid_backoff (&b));
  EXPECT_EQ (b.records[1].intervals, 0u);
  // After a fresh failure the wait starts again from one interval.
  note_open (&b, 0, true, at (4));
  EXPECT_EQ (b.records[0].intervals, 1u);
  EXPECT_FALSE (open_due (&b, 0, at (4.4)));
  EXPECT_TRUE (open_due (&b, 0, at (4.5)));
}

TEST (Backoff, DescriptorGivenBackMakesAWaitingRecordDueNow)
{
  Open_backoff b;
  start_backoff (&b, 2, 1);
  for (int k = 0; k < 5; k++)
    note_open (&b, 1, true, at (k));
  ASSERT_FALSE (open_due (&b, 1, at (5)));
  due_now (&b, 1);
  EXPECT_TRUE (open_due (&b, 1, at (5)));
  // It still waits: the next failure doubles the wait again.
  note_open (&b, 1, true, at (5));
  EXPECT_EQ (b.records[1].intervals, 32u);
  EXPECT_FALSE (open_due (&b, 1, at (36)));
}

// A broken index is seen.
TEST (Backoff, ValidityCheckSeesAMisplacedRecord)
{
  Open_backoff b;
  start_backoff (&b, 3, 1);
  note_open (&b, 0, true, at (0));
  note_open (&b, 2, true, at (0));
  ASSERT_TRUE (valid_backoff (&b));
  b.records[2].at = 0;
  EXPECT_FALSE (valid_backoff (&b));
  b.records[2].at = 1;
  b.records[1].intervals = 4;
  EXPECT_FALSE (valid_backoff (&b));
}

}  // namespace
