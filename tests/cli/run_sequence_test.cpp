// The run sequence of main: operands, the early exit for a count of 0,
// standard input as the default operand.
#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;

TEST (RunSequence, ZeroCountExitsBeforeOpeningAnything)
{
  Result r = run_lorp ({"-n", "0", "/nonexistent/file"});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "");
}

}  // namespace
