// Following by name against a model of what was written: seeded sequences
// of appends, held writers, rotations of every kind, links and moved
// directories, each output line checked for where it came from (see
// tests/support/follow_model.hpp).  Fixed cases first: the corners that
// once lost or mangled lines.  Then seeds, spread over a few tests so that
// they run side by side: LORP_MODEL_CASES sets how many seeds in all
// (default: the seeds listed below; fewer under valgrind or an emulator,
// many in the soak),
// LORP_MODEL_SEED=N runs seed N alone (in Random/Model_seeds.Hold/0), as a
// failure's message says.
#include "tests/support/follow.hpp"
#include "tests/support/follow_model.hpp"
#include "tests/support/process.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace lorp_test;
using std::string;
using K = Op_kind;

Model_case
one_name (const string &label, double interval, int max_unchanged, bool link,
          std::vector<Op> ops)
{
  Model_case c;
  c.label = label;
  c.dir_of = { 0 };
  c.link = { link };
  c.interval = interval;
  c.max_unchanged = max_unchanged;
  c.ops = std::move (ops);
  return c;
}

Model_case
path_changed (const string &label, Layout layout, K change)
{
  Model_case c = one_name (label, 1, 5, false, {});
  c.layout = layout;
  c.seen_ms = 25;
  // Another name's directory stays missing meanwhile: the file that takes
  // this name must not wait for that directory's turn to be looked for.
  c.dir_of.push_back (1);
  c.link.push_back (false);
  c.ops
      = { { K::pause, 0, 100 }, { K::move_dir, 1, 1 }, { K::pause, 0, 1000 } };
  for (int round = 0; round < 3; round++)
    c.ops.insert (c.ops.end (), { { K::pause, 0, 300 },
                                  { change, 0 },
                                  { K::append, 0 },
                                  { K::pause, 0, 30 },
                                  { K::rotate, 0 },
                                  { K::append, 0 } });
  c.ops.push_back ({ K::pause, 0, 1000 });
  return c;
}

std::vector<Model_case>
fixed_cases ()
{
  std::vector<Model_case> cases;
  // A writer keeps appending to the rotated file every 50 ms: with one
  // unchanged pass allowed it stays open all the same.
  cases.push_back (one_name (
      "held_writer_after_rotation", 1, 1, false,
      { { K::hold, 0, 60, 50 }, { K::rotate, 0 }, { K::pause, 0, 3300 } }));
  // A change in the name's path, three times: a file that holds the name
  // there for 30 ms is shown.
  cases.push_back (
      path_changed ("file_in_remade_directory", Layout::flat, K::move_dir));
  cases.push_back (
      path_changed ("file_in_remade_parent", Layout::nested, K::move_parent));
  cases.push_back (path_changed ("file_behind_repointed_directory_link",
                                 Layout::linked, K::repoint_dir));
  // A link's target rotated 20 times as fast as it goes: a line written
  // 0.3 s later is shown within 0.2 s at -s 2.  Five rounds, since the
  // burst outruns lorp only now and then.
  Model_case burst = one_name ("link_target_burst", 2, 1, true, {});
  for (int round = 0; round < 5; round++)
    burst.ops.insert (burst.ops.end (), { { K::pause, 0, 300 },
                                          { K::burst, 0, 20 },
                                          { K::pause, 0, 300 },
                                          { K::append, 0 },
                                          { K::sync, 0, 200 } });
  cases.push_back (burst);
  // Removals and moves reported within a second; a file moved back after
  // that is taken back where it stood.
  Model_case removal;
  removal.label = "removal_reported_and_move_back";
  removal.dir_of = { 0, 0 };
  removal.link = { false, false };
  removal.interval = 0.5;
  removal.ops = { { K::append, 0 },           { K::append, 1 },
                  { K::pause, 0, 200 },       { K::remove, 0 },
                  { K::await_gone, 0, 1000 }, { K::append, 0 },
                  { K::hold, 1, 30, 100 },    { K::pause, 0, 200 },
                  { K::move_away, 1 },        { K::await_gone, 1, 1000 },
                  { K::move_back, 1 },        { K::append, 1 },
                  { K::pause, 0, 500 } };
  cases.push_back (removal);
  // An old file's line written in two halves around a line of the new
  // file: each stays whole.
  cases.push_back (one_name ("lines_whole_across_files", 1, 5, false,
                             { { K::pause, 0, 200 },
                               { K::hold, 0, 20, 100 },
                               { K::pause, 0, 150 },
                               { K::rotate, 0 },
                               { K::pause, 0, 150 },
                               { K::split, 0, 30 },
                               { K::pause, 0, 150 },
                               { K::split, 0, 30 },
                               { K::pause, 0, 800 } }));
  // The same with two writers of the old file, the one that does not split
  // writing every 20 ms: it waits while the line is split, as a writer
  // that locks its file would.
  cases.push_back (one_name ("split_line_beside_another_writer", 1, 5, false,
                             { { K::pause, 0, 200 },
                               { K::hold, 0, 60, 20 },
                               { K::hold, 0, 20, 100 },
                               { K::pause, 0, 150 },
                               { K::rotate, 0 },
                               { K::pause, 0, 150 },
                               { K::split, 0, 30 },
                               { K::pause, 0, 150 },
                               { K::split, 0, 30 },
                               { K::pause, 0, 800 } }));
  return cases;
}

void
run_case (const Model_case &c)
{
  SCOPED_TRACE (c.label);
  const Model_result r = run_model (c);
  EXPECT_TRUE (r.ok) << r.failures << "in the "
                     << (polling_mode () ? "polling" : "event")
                     << " mode, with\n"
                     << describe (c) << r.log;
  printf ("%s: %zu lines written (%zu in two parts an interval apart), %zu "
          "that must be shown, %zu shown\n",
          c.label.c_str (), r.lines_written, r.lines_apart, r.lines_must,
          r.lines_shown);
}

class Model : public ::testing::TestWithParam<int>
{
protected:
  void
  SetUp () override
  {
    SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  }
};

class Model_fixed : public Model
{
};

TEST_P (Model_fixed, Holds)
{
  const std::vector<Model_case> cases = fixed_cases ();
  run_case (cases.at (GetParam ()));
}

INSTANTIATE_TEST_SUITE_P (Fixed, Model_fixed,
                          ::testing::Range (0, int (fixed_cases ().size ())),
                          [] (const ::testing::TestParamInfo<int> &info) {
                            return fixed_cases ().at (info.param).label;
                          });

const int slots = 10;

// The seeds of the main suite: every one should hold with the follow
// engine as it is meant to be.  Beyond them (LORP_MODEL_CASES above their
// number), seeds from 101 on.  193 and 167: a name reached through a
// symbolic link, whose record was polled for a moment while its link led
// nowhere, lost the lookups that reports asked for meanwhile.  145: a
// name gone for a while, its old file still written, took a new file in
// the turn that read the first half of the old file's line, which went
// out before another name's lines (polling, mostly).  115: the model's
// own fault, a copytruncate whose file's writer went on writing while
// lorp's pass was awaited, so that its last line could be cut away
// before a pass read it (polling).
const std::uint64_t main_seeds[]
    = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 193, 167, 145, 115 };
const int listed_seeds = sizeof main_seeds / sizeof main_seeds[0];

std::uint64_t
seed_of_case (int k)
{
  return k < listed_seeds ? main_seeds[k] : 100 + k;
}

class Model_seeds : public Model
{
};

TEST_P (Model_seeds, Hold)
{
  std::vector<std::uint64_t> seeds;
  if (const char *one = getenv ("LORP_MODEL_SEED"); one && *one)
    {
      if (GetParam () == 0)
        seeds.push_back (std::strtoull (one, nullptr, 0));
    }
  else
    {
      const char *n = getenv ("LORP_MODEL_CASES");
      const int cases = n && *n ? atoi (n) : listed_seeds;
      for (int k = GetParam (); k < cases; k += slots)
        seeds.push_back (seed_of_case (k));
    }
  if (seeds.empty ())
    GTEST_SKIP () << "no seed falls to this test (LORP_MODEL_CASES, "
                     "LORP_MODEL_SEED)";
  for (std::uint64_t seed : seeds)
    {
      run_case (random_case (seed, polling_mode ()));
      if (HasFailure ())
        {
          printf ("replay with LORP_MODEL_SEED=%ju\n", std::uintmax_t (seed));
          break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Random, Model_seeds, ::testing::Range (0, slots));

} // namespace
