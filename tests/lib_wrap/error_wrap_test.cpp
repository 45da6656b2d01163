/*
 * Scripts strerror to return null in a child process and checks that error falls back to a fixed
 * text and still returns.
 */
#include "lib/error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

#include "lib/progname.hpp"
#include "tests/lib_wrap/wrap.hpp"
#include "tests/support/in_fork.hpp"

namespace {

// glibc's strerror always has a text; the fallback needs a stand-in.
TEST (ErrorWrapped, UnknownSystemErrorWhenStrerrorGivesNothing)
{
  lorp_test::Fork_result r = lorp_test::in_fork ([] {
    lorp::program_name = "prog";
    lorp_wrap::strerror_gives_null = true;
    lorp::error (0, EIO, "cannot read %s", "'f'");
    // An error number of 0 adds no system text, so the fallback must not show.
    lorp::error (0, 0, "no number");
  });
  EXPECT_EQ (r.err,
             "prog: cannot read 'f': Unknown system error\nprog: no number\n");
  EXPECT_EQ (r.status, 0);
}

}  // namespace
