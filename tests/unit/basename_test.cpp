// The last component of a file name, as the help text shows the program.
#include "lib/basename.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lorp;

TEST (LastComponent, PointsIntoTheName)
{
  struct Case
  {
    const char *name;
    int offset;  // where the result starts
  };
  const Case cases[] = {
    {"/usr/bin/lorp", 9},
    {"lorp", 0},
    {"", 0},
    {"/", 1},
    {"///", 3},
    {"dir/lorp/", 4},
    {"dir/lorp//", 4},
    {"//lorp", 2},
    {"a//b", 3},
    {"./lorp", 2},
    {"../x/./y", 7},
    {"/abs/dir/lorp", 9},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      EXPECT_EQ (last_component (c.name), c.name + c.offset);
    }
}

}  // namespace
