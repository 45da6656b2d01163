#include "lib/xfreopen.hpp"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "tests/support/files.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/program_name_guard.hpp"

namespace {

using namespace lorp;
using lorp_test::Fork_result;
using lorp_test::in_fork;

struct rlimit saved_limit;

class Xfreopen : public ::testing::Test
{
  lorp_test::Program_name_guard name_{"prog"};
};

TEST_F (Xfreopen, ReturnsWithTheStreamReopened)
{
  lorp_test::Temp_dir dir;
  const std::string file = dir.write ("f", "content\n");
  Fork_result r = in_fork ([&] {
    xfreopen (file.c_str (), "r", stdin);
    char buf[16] = {};
    fputs (fgets (buf, sizeof buf, stdin) ? buf : "(nothing)", stdout);
  });
  EXPECT_EQ (r.out, "content\n");
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.status, 0);
}

// Without a file name the stream is named; the reopen then fails for want
// of a descriptor.  The report for stderr itself can only be seen when the
// failure comes before freopen has closed it: with descriptor 0 to protect.
TEST_F (Xfreopen, FailureIsFatalAndNamesFileAndMode)
{
  struct Case
  {
    const char *filename;
    const char *mode;
    int which;
    bool no_descriptors;
    std::string err;
  };
  const std::vector<Case> cases = {
    {"/nonexistent/f", "r", 0, false,
     "prog: failed to reopen '/nonexistent/f' with mode 'r': No such file or"
     " directory\n"},
    {"/nonexistent/f", "w", 1, false,
     "prog: failed to reopen '/nonexistent/f' with mode 'w': No such file or"
     " directory\n"},
    {nullptr, "r", 0, true,
     "prog: failed to reopen 'stdin' with mode 'r': Too many open files\n"},
    {nullptr, "a", 1, true,
     "prog: failed to reopen 'stdout' with mode 'a': Too many open files\n"},
    {nullptr, "w", 2, true,
     "prog: failed to reopen 'stderr' with mode 'w': Too many open files\n"},
    {nullptr, "rb", 3, true,
     "prog: failed to reopen 'unknown stream' with mode 'rb': Too many open"
     " files\n"},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.err);
      Fork_result r = in_fork ([&] {
        FILE *f = c.which == 0   ? stdin
                  : c.which == 1 ? stdout
                  : c.which == 2 ? stderr
                                 : fopen ("/dev/null", "r");
        if (c.no_descriptors)
          {
            if (c.which == 2)
              close (STDIN_FILENO);
            // Only the soft limit: the exit handler puts it back, since
            // the sanitizers need descriptors while the process ends.
            getrlimit (RLIMIT_NOFILE, &saved_limit);
            struct rlimit none = {0, saved_limit.rlim_max};
            if (setrlimit (RLIMIT_NOFILE, &none) != 0)
              _exit (99);
            atexit ([] { setrlimit (RLIMIT_NOFILE, &saved_limit); });
          }
        xfreopen (c.filename, c.mode, f);
        fputs ("returned", stdout);
      });
      EXPECT_EQ (r.err, c.err);
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.status, 1);
    }
}

}  // namespace
