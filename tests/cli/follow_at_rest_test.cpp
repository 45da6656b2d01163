// Following costs nothing at rest: with only local files, which the
// kernel reports on, lorp waits in one call until a report comes, however
// short the interval.  It makes no system call meanwhile, so its count of
// voluntary context switches stays put, and what the periodic passes used
// to find (a directory above a followed name renamed, a link on its way
// re-pointed) still comes with the reports.
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using namespace std::chrono_literals;
using std::string;

// The voluntary context switches of process p so far, or -1: each system
// call that waits adds one.
long
voluntary_switches (pid_t p)
{
  std::ifstream in ("/proc/" + std::to_string (p) + "/status");
  const string key = "voluntary_ctxt_switches:";
  string line;
  while (std::getline (in, line))
    if (line.rfind (key, 0) == 0)
      return std::stol (line.substr (key.size ()));
  return -1;
}

// Whether c, once it has come to rest (two looks a little apart find the
// same count, within the deadline), then makes no call for two seconds.
::testing::AssertionResult
rests_for_two_seconds (Child &c)
{
  const auto end = std::chrono::steady_clock::now () + 10s * deadline_factor ();
  long before = voluntary_switches (c.pid ());
  for (;;)
    {
      std::this_thread::sleep_for (300ms);
      const long now = voluntary_switches (c.pid ());
      if (now < 0)
        return ::testing::AssertionFailure () << "no status of the child";
      if (now == before)
        break;
      before = now;
      if (std::chrono::steady_clock::now () > end)
        return ::testing::AssertionFailure ()
               << "never at rest: " << now << " switches";
    }
  std::this_thread::sleep_for (2s);
  const long after = voluntary_switches (c.pid ());
  if (after != before)
    return ::testing::AssertionFailure ()
           << after - before << " switches in 2 s at rest";
  return ::testing::AssertionSuccess ();
}

bool
pidfds_work ()
{
#ifdef SYS_pidfd_open
  const long fd = syscall (SYS_pidfd_open, getpid (), 0);
  if (fd < 0)
    return false;
  close (static_cast<int> (fd));
  return true;
#else
  return false;
#endif
}

class FollowAtRest : public Event_test
{
protected:
  FollowAtRest () : Event_test ("polling looks at every file every interval")
  {
  }

  void
  SetUp () override
  {
    Event_test::SetUp ();
    if (IsSkipped ())
      return;
    if (!emulator ().empty ())
      GTEST_SKIP () << "an emulator makes calls of its own";
  }
};

TEST_F (FollowAtRest, AQuietRunOfLocalFilesMakesNoSystemCall)
{
  struct Case
  {
    const char *mode;
    bool with_pid;
    // Output to a regular file, which has no reader to watch: the pause
    // waits in the read of the reports alone.
    bool output_in_a_file;
  };
  const bool pidfds = pidfds_work ();
  for (const Case &k :
       {Case{"-f", false, false}, Case{"-F", false, false},
         Case{"-f", true, false}, Case{"-F", true, false},
         Case{"-f", false, true}, Case{"-F", false, true}})
    {
      SCOPED_TRACE (string (k.mode) + (k.with_pid ? " --pid" : "")
                    + (k.output_in_a_file ? ", output to a file" : ""));
      if (k.with_pid && !pidfds)
        {
          std::printf ("no pidfd here: --pid is asked with kill, every "
                       "interval; not tried\n");
          continue;
        }
      Temp_dir d;
      ASSERT_EQ (mkdir (d.file ("sub").c_str (), 0755), 0);
      const string a = d.write ("sub/a", "a0\n");
      const string b = d.write ("b", "b0\n");
      Child writer ({"sleep", "600"});
      std::vector<string> args = {k.mode, "-s", "0.05", a, b};
      if (k.with_pid)
        args.push_back ("--pid=" + std::to_string (writer.pid ()));
      Run_options opts;
      opts.output_in_a_file = k.output_in_a_file;
      auto c = start_lorp (args, opts);
      string out = header (a, true) + "a0\n" + header (b, false) + "b0\n";
      ASSERT_TRUE (out_becomes (*c, out));
      EXPECT_TRUE (rests_for_two_seconds (*c));
      // Still following: a report ends the rest.
      append_file (a, "a1\n");
      out += header (a, false) + "a1\n";
      EXPECT_TRUE (out_becomes (*c, out));
      EXPECT_TRUE (rests_for_two_seconds (*c));
      EXPECT_EQ (err_now (*c), "");
      c->kill_and_reap ();
      writer.kill_and_reap ();
    }
}

// What the passes used to find in a quiet run by name comes with the
// reports: a directory above the name moved away and made again, or a link
// among its directories pointed elsewhere, gives the name another file.
TEST_F (FollowAtRest, ChangesAboveAFollowedNameAreSeenAtRest)
{
  struct Case
  {
    const char *what;
    // The followed name, under the temporary directory.
    const char *name;
    // Make the name lead to a new file holding "new\n".
    void (*change) (const Temp_dir &d);
  };
  const std::vector<Case> cases = {
    {"a directory above renamed", "top/sub/log",
     [] (const Temp_dir &d) {
       ASSERT_EQ (rename (d.file ("top").c_str (), d.file ("top.old").c_str ()),
                  0);
       ASSERT_EQ (mkdir (d.file ("top").c_str (), 0755), 0);
       ASSERT_EQ (mkdir (d.file ("top/sub").c_str (), 0755), 0);
       write_file (d.file ("top/sub/log"), "new\n");
     }},
    {"a link among its directories re-pointed", "via/log",
     [] (const Temp_dir &d) {
       ASSERT_EQ (mkdir (d.file ("t2").c_str (), 0755), 0);
       write_file (d.file ("t2/log"), "new\n");
       ASSERT_EQ (symlink ("t2", d.file ("via.new").c_str ()), 0);
       ASSERT_EQ (rename (d.file ("via.new").c_str (), d.file ("via").c_str ()),
                  0);
     }},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      Temp_dir d;
      for (const char *dir : {"top", "top/sub", "t1"})
        ASSERT_EQ (mkdir (d.file (dir).c_str (), 0755), 0);
      ASSERT_EQ (symlink ("t1", d.file ("via").c_str ()), 0);
      write_file (d.file ("top/sub/log"), "old\n");
      write_file (d.file ("t1/log"), "old\n");
      const string name = d.file (k.name);
      auto c = start_lorp ({"-F", "-s", "0.05", name});
      ASSERT_TRUE (out_becomes (*c, "old\n"));
      ASSERT_TRUE (rests_for_two_seconds (*c));
      k.change (d);
      if (HasFatalFailure ())
        return;
      EXPECT_TRUE (out_becomes (*c, "old\nnew\n"));
      EXPECT_TRUE (err_becomes (*c, replaced (name)));
      c->kill_and_reap ();
    }
}

}  // namespace
