#include "lib/progname.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/in_fork.hpp"
#include "tests/support/program_name_guard.hpp"

namespace {

using lorp::program_name;
using lorp::set_program_name;

class Progname : public ::testing::Test
{
  lorp_test::Program_name_guard name_{program_name};
};

TEST_F (Progname, StripsOnlyTheLibtoolBuildDirectory)
{
  struct Case
  {
    std::string argv0;
    std::string name;
  };
  const std::vector<Case> cases = {
    {"/build/src/.libs/lt-lorp", "lorp"},
    {"/build/src/.libs/lorp", "lorp"},
    {"/.libs/lt-lorp", "lorp"},
    // Only six bytes before the base name: no "/.libs/" in front of it.
    {".libs/lorp", ".libs/lorp"},
    {".libs/lt-lorp", ".libs/lt-lorp"},
    // "lt-" counts only after a "/.libs/" match.
    {"lt-lorp", "lt-lorp"},
    {"/usr/bin/lt-lorp", "/usr/bin/lt-lorp"},
    {"/usr/bin/lorp", "/usr/bin/lorp"},
    {"./lorp", "./lorp"},
    {"lorp", "lorp"},
    {"/x/libs/lorp", "/x/libs/lorp"},
    {"/x/.libs/", ""},
    {"/x/.libs/lt-", ""},
    {"", ""},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.argv0);
      set_program_name (c.argv0.c_str ());
      EXPECT_EQ (std::string (program_name), c.name);
      // The name is a pointer into argv[0], never a copy.
      EXPECT_GE (program_name, c.argv0.c_str ());
      EXPECT_LE (program_name, c.argv0.c_str () + c.argv0.size ());
    }
}

// The byte before argv[0] is a slash here: a test that looked in front of
// the string would find "/.libs/" and strip the directory.
TEST_F (Progname, LooksNoFurtherBackThanTheStartOfArgvZero)
{
  const char buffer[] = "/.libs/lt-lorp";
  set_program_name (buffer + 1);
  EXPECT_STREQ (program_name, ".libs/lt-lorp");
}

TEST_F (Progname, NullArgvZeroAbortsWithAMessage)
{
  lorp_test::Fork_result r = lorp_test::in_fork ([] {
    program_name = "prog";
    set_program_name (nullptr);
  });
  EXPECT_EQ (r.err,
             "A NULL argv[0] was passed through an exec system call.\n");
  EXPECT_EQ (r.signal, SIGABRT);
}

}  // namespace
