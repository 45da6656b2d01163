// What the event mode of following looks at, read from the call log: an
// event gives a turn to the records it names and to no other, a full pass
// comes once per interval, and a queue overflow brings one at once.  With
// an interval of 30 s, no full pass but the first falls inside a test.
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/fault/fault.hpp"
#include "tests/support/emulation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using namespace std::chrono_literals;
using lorp_fault::with_faults;

const std::string long_interval = "30";

class EventTurns : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    if (!built_with_events ())
      GTEST_SKIP () << "built without inotify";
    if (polling_mode ())
      GTEST_SKIP () << "only the event mode has turns between passes";
    if (!inotify_events_survive_a_moved_descriptor ())
      GTEST_SKIP () << "inotify events reach lorp garbled here (an "
                       "emulator that converts their byte order on the "
                       "descriptor it opened only)";
  }

  Temp_dir d;
  const std::string log = d.file ("log");
};

// The descriptor that the log shows the open of path returning, or -1.
int
opened_fd (const std::string &log, const std::string &path)
{
  for (const std::string &line :
       lorp_fault::log_lines (log, {"open#", "path=" + path + " "}))
    {
      const std::size_t arrow = line.rfind ("-> ");
      if (arrow != std::string::npos)
        return std::stoi (line.substr (arrow + 3));
    }
  return -1;
}

// The status queries of descriptor fd after the follow loop began (its
// first step that the log shows is the inotify instance).
std::size_t
queries_while_following (const std::string &log, int fd)
{
  std::FILE *in = std::fopen (log.c_str (), "r");
  if (!in)
    return 0;
  const std::string want = " fd=" + std::to_string (fd) + " -> ";
  bool following = false;
  std::size_t n = 0;
  char buf[2048];
  while (std::fgets (buf, sizeof buf, in))
    {
      const std::string line = buf;
      following |= line.rfind ("inotify_init#", 0) == 0;
      n += following && line.rfind ("fstat#", 0) == 0
           && line.find (want) != std::string::npos;
    }
  std::fclose (in);
  return n;
}

TEST_F (EventTurns, AnAppendGivesATurnToItsFileAlone)
{
  constexpr int n_files = 100;
  constexpr int busy = 57;
  std::vector<std::string> names;
  std::vector<std::string> args = {"-q", "-f", "-s", long_interval};
  for (int i = 0; i < n_files; i++)
    {
      names.push_back (d.write ("f" + std::to_string (i), "x\n"));
      args.push_back (names.back ());
    }
  auto c = start_lorp (args, with_faults ("", {}, log));
  std::string out;
  for (int i = 0; i < n_files; i++)
    out += "x\n";
  ASSERT_TRUE (out_becomes (*c, out));
  for (int k = 0; k < 20; k++)
    marker (*c, names[busy], out, "line " + std::to_string (k) + "\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), "");

  for (int i = 0; i < n_files; i++)
    {
      SCOPED_TRACE (names[i]);
      const int fd = opened_fd (log, names[i]);
      ASSERT_GE (fd, 0);
      const std::size_t n = queries_while_following (log, fd);
      if (i == busy)
        EXPECT_GE (n, 20u);
      else
        // The one full pass at the start.
        EXPECT_EQ (n, 1u);
    }
}

// The kernel's queue overflowed (here: the read of the events that the
// first append caused returns the overflow record instead): the lost
// events are made up for by a full pass at once, and later events are
// followed as before.
TEST_F (EventTurns, QueueOverflowRunsAFullPassAtOnce)
{
  const std::string a = d.write ("a", "a1\n");
  const std::string b = d.write ("b", "b1\n");
  const std::string e = d.write ("c", "c1\n");
  const std::string quiet = d.write ("quiet", "");
  auto c = start_lorp ({"-q", "-f", "-s", long_interval, a, b, e, quiet},
                       with_faults ("inotify_overflow:nth=1", {}, log));
  std::string out = "a1\nb1\nc1\n";
  ASSERT_TRUE (out_becomes (*c, out, 5s));
  append_file (b, "b2\n");
  append_file (e, "c2\n");
  out += "b2\nc2\n";
  ASSERT_TRUE (out_becomes (*c, out, 5s));
  EXPECT_TRUE (lorp_fault::fault_fired (log));
  marker (*c, a, out, "a2\n");
  marker (*c, e, out, "c3\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), "");
  // The file that never changes was looked at by the first pass and by
  // the one that the overflow brought, and by nothing else.
  EXPECT_EQ (queries_while_following (log, opened_fd (log, quiet)), 2u);
}

}  // namespace

// Reports lost during rotations (every other read of the events returns
// the overflow record in their place): a lost report costs one interval at
// most, since the full pass after an overflow looks up every name, and the
// files that held the name in between are still read.  Every line once,
// in order, and one notice per rotation.
TEST_F (EventTurns, QueueOverflowDuringRotationsLosesNoFile)
{
  const std::string f = d.write ("app.log", "a0\n");
  auto c = start_lorp ({"-F", "-s", "0.2", f},
                       with_faults ("inotify_overflow:from=1,every=2", {},
                                    log));
  std::string out = "a0\n";
  ASSERT_TRUE (out_becomes (*c, out, 5s));
  std::string err;
  for (int r = 1; r <= 4; r++)
    {
      const std::string n = std::to_string (r);
      append_file (f, "x" + n + "-before\n");
      ASSERT_EQ (rename (f.c_str (), (f + "." + n).c_str ()), 0);
      write_file (f, "");
      append_file (f, "x" + n + "-after\n");
      out += "x" + n + "-before\nx" + n + "-after\n";
      err += diag (q (f) + " has been replaced;  following end of new file");
      usleep (700 * 1000);
    }
  EXPECT_TRUE (out_becomes (*c, out, 5s));
  EXPECT_TRUE (err_becomes (*c, err, 5s));
  EXPECT_TRUE (lorp_fault::fault_fired (log));
}
