// Following where the test needs lorp to have made a number of rounds
// between its steps: the fault library, with no rule, logs every pause,
// and the test counts them instead of sleeping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using lorp_fault::sleeps;
using lorp_fault::wait_for_sleeps;
using lorp_fault::with_faults;
using std::string;

// A log rotated while its writer still writes the old file for a moment:
// the new file under the name does not end the following of the old one
// at once, and nothing written to the old file after the rename is lost.
// The new file is followed at once, beside the old one (polling, from the
// first pass after a pause); where reports arrive garbled, only once the
// old one has stayed unchanged.
TEST (FollowName, RotationWhileTheWriterStillWritesTheOldFile)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const string f = d.write ("log", "1\n");
  const string old = d.file ("log.1");
  const string calls = d.file ("calls");
  auto c = start_lorp ({"-F", "-s", "0.05", f}, with_faults ("", {}, calls));
  string out = "1\n";
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_EQ (rename (f.c_str (), old.c_str ()), 0);
  write_file (f, "new 1\n");
  const bool at_once = rotations_followed_at_once ();
  if (at_once)
    {
      out += "new 1\n";
      ASSERT_TRUE (out_becomes (*c, out));
    }
  for (int k = 2; k <= 6; k++)
    {
      append_file (old, std::to_string (k) + "\n");
      out += std::to_string (k) + "\n";
      ASSERT_TRUE (out_becomes (*c, out));
      // One more pause: a round that found the old file unchanged, well
      // within the six unchanged passes that lead to a re-check.
      ASSERT_TRUE (wait_for_sleeps (*c, calls, sleeps (calls).size () + 1));
    }
  ASSERT_TRUE (err_becomes (*c, replaced (f)));
  if (!at_once)
    {
      out += "new 1\n";
      ASSERT_TRUE (out_becomes (*c, out));
    }
  append_file (f, "new 2\n");
  out += "new 2\n";
  ASSERT_TRUE (out_becomes (*c, out));
  EXPECT_EQ (err_now (*c), replaced (f));
}

}  // namespace
