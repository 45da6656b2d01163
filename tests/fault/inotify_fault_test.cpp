// Following when the kernel's change reports cannot be had or kept (no
// inotify instance, no more watches, a pause that fails): lorp falls back
// to plain sleeping, silently, and shows what the polling mode shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using namespace std::chrono_literals;
using lorp_fault::quiet_round;
using lorp_fault::sleeps;
using lorp_fault::wait_for_sleeps;
using lorp_fault::with_faults;

std::string
joined (const std::vector<std::string> &v)
{
  std::string r;
  for (const std::string &s : v)
    r += s + " ";
  return r;
}

// A rotation by name and growth before and after it, followed by c (lorp
// -F on f): the output and the notice of the polling mode, and a few more
// sleeps in the log, to show which kind they are now.
void
rotate_and_grow (Child &c, const std::string &f, const std::string &log)
{
  ASSERT_TRUE (out_becomes (c, "old\n"));
  append_file (f, "x\n");
  ASSERT_TRUE (out_becomes (c, "old\nx\n"));
  keep_inode (f);
  replace_file (f, "new\n");
  ASSERT_TRUE (err_becomes (c, replaced (f)));
  ASSERT_TRUE (out_becomes (c, "old\nx\nnew\n"));
  append_file (f, "y\n");
  ASSERT_TRUE (out_becomes (c, "old\nx\nnew\ny\n"));
  ASSERT_TRUE (wait_for_sleeps (c, log, sleeps (log).size () + 3));
  c.kill_and_reap ();
  EXPECT_EQ (c.out (), "old\nx\nnew\ny\n");
  EXPECT_EQ (c.err (), replaced (f));
}

class InotifyFault : public Event_test
{
protected:
  Temp_dir d;
  const std::string f = d.write ("f", "old\n");
  const std::string log = d.file ("log");
};

// A rotation by name and growth before and after it; the notices and the
// output are those of the polling mode, whatever failed.
TEST_F (InotifyFault, WithoutWatchesTheRunIsThatOfPolling)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    std::string rule;
    // The sleeps before the failure wait for events.
    bool events_at_first;
  };
  // Between the file's watch and its directory's come those of every
  // directory from the root down, which the name is found through.
  const std::size_t path_dirs = static_cast<std::size_t> (
      std::count (f.begin (), f.end (), '/'));
  const auto nth
      = [] (std::size_t n) { return ",nth=" + std::to_string (n); };
  const std::vector<Case> cases = {
    {"inotify_init:errno=EMFILE", false},
    {"inotify_init:errno=ENOSYS", false},
    // The file's watch, then the directory's, at the start.
    {"inotify_add_watch:errno=ENOSPC" + nth (1), false},
    {"inotify_add_watch:errno=ENOMEM" + nth (path_dirs + 2), false},
    // The rotated file's watch.
    {"inotify_add_watch:errno=ENOSPC" + nth (path_dirs + 3), true},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.rule);
      write_file (f, "old\n");
      unlink ((f + ".keep").c_str ());
      unlink (log.c_str ());
      auto c = start_lorp ({"-F", "--max-unchanged-stats=1", "-s", "0.05", f},
                           with_faults (k.rule, {}, log));
      ASSERT_NO_FATAL_FAILURE (rotate_and_grow (*c, f, log));
      if (polling_mode ())
        continue;
      EXPECT_TRUE (lorp_fault::fault_fired (log));
      // The pauses wait for events until the failure, and never after it.
      const std::vector<std::string> s = sleeps (log);
      std::size_t n_events = 0;
      while (n_events < s.size () && s[n_events] == "ppoll")
        n_events++;
      EXPECT_EQ (n_events != 0, k.events_at_first) << joined (s);
      // The sleeps waited for after the last output came after the failure.
      EXPECT_GE (s.size (), n_events + 3) << joined (s);
      for (std::size_t i = n_events; i < s.size (); i++)
        EXPECT_EQ (s[i], "sleep") << i << ": " << joined (s);
    }
}

// A pause that fails for another reason than a signal gives way to plain
// sleeps; an interrupted one is only taken up again.
TEST_F (InotifyFault, FailedPauseFallsBackToSleeping)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  if (polling_mode ())
    GTEST_SKIP () << "the polling mode's failed sleep is fatal";
  struct Case
  {
    std::string rule;
    // The i-th sleep as the log shows it.
    std::string (*expected) (std::size_t i);
  };
  const auto once_then_plain
      = [] (std::size_t i) { return std::string (i == 0 ? "ppoll!" : "sleep"); };
  const std::vector<Case> cases = {
    {"nanosleep:errno=EBADF,nth=1", once_then_plain},
    {"nanosleep:errno=ENOMEM,nth=1", once_then_plain},
    // Each pause is interrupted once and taken up again, still waiting for
    // events.
    {"nanosleep:errno=EINTR,every=2",
     [] (std::size_t i) { return std::string (i % 2 ? "ppoll" : "ppoll!"); }},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.rule);
      write_file (f, "old\n");
      unlink (log.c_str ());
      auto c = start_lorp ({"-f", "-s", "0.05", f},
                           with_faults (k.rule, {}, log));
      ASSERT_TRUE (out_becomes (*c, "old\n"));
      append_file (f, "x\n");
      ASSERT_TRUE (out_becomes (*c, "old\nx\n"));
      for (int k = 0; k < 12 && sleeps (log).size () < 6; k++)
        ASSERT_TRUE (quiet_round (*c, log, f));
      ASSERT_TRUE (wait_for_sleeps (*c, log, 6));
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), "old\nx\n");
      EXPECT_EQ (c->err (), "");
      const std::vector<std::string> s = sleeps (log);
      for (std::size_t i = 0; i < s.size (); i++)
        EXPECT_EQ (s[i], k.expected (i)) << i << ": " << joined (s);
    }
}

// A build without the kernel's change reports follows by sleeping alone:
// a rotation by name and growth before and after it come out as in the
// polling mode, and no inotify call is ever made.
class PortableFollow : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    if (built_with_events ())
      GTEST_SKIP () << "this build has inotify: the InotifyFault tests "
                       "cover it";
  }

  Temp_dir d;
  const std::string f = d.write ("f", "old\n");
  const std::string log = d.file ("log");
};

TEST_F (PortableFollow, SleepsWithoutAnInotifyCall)
{
  auto c = start_lorp ({"-F", "--max-unchanged-stats=1", "-s", "0.05", f},
                       with_faults ("", {}, log));
  ASSERT_NO_FATAL_FAILURE (rotate_and_grow (*c, f, log));
  for (const char *call : {"inotify_init#", "inotify_add_watch#"})
    EXPECT_EQ (lorp_fault::log_lines (log, {call}),
               std::vector<std::string> ());
  const std::vector<std::string> s = sleeps (log);
  EXPECT_GE (s.size (), 3u);
  for (std::size_t i = 0; i < s.size (); i++)
    EXPECT_EQ (s[i], "sleep") << i << ": " << joined (s);
}

}  // namespace
