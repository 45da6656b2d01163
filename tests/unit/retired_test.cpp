// The retired files of a record: retiring its file, taking one back, the
// bound, closing after quiet full passes, giving a descriptor back, and
// the lines they hold back.  Real files, no process, no sleeping: every
// pass is a call.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/file_spec.hpp"
#include "src/follow/retired.hpp"
#include "src/settings.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

class Retired : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    set_program_name ("lorp");
    follow_mode = Follow_name;
    name = dir.file ("log");
    free_fd = lowest_free_fd ();
  }

  void
  TearDown () override
  {
    while (!kept.files.empty ())
      close_retired (&f, &kept, 0);
    close_fd (f.fd, "log");
    EXPECT_EQ (lowest_free_fd (), free_fd) << "a descriptor leaked";
  }

  // The record follows the file now at its name, shown to its end.
  void
  follow_name ()
  {
    const int fd = open (name.c_str (), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (fd, 0);
    struct stat st;
    ASSERT_EQ (fstat (fd, &st), 0);
    record_open_fd (&f, fd, st.st_size, &st, 0);
    ASSERT_EQ (lseek (fd, 0, SEEK_END), st.st_size);
    f.name = name.c_str ();
    f.errnum = 0;
  }

  // A file "rotated" away under the name log.K, and a new one with
  // content at the name, which the record takes through take_file.
  void
  rotate (int k, const std::string &content)
  {
    ASSERT_EQ (rename (name.c_str (), rotated (k).c_str ()), 0);
    write_file (name, content);
    const int fd = open (name.c_str (), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (fd, 0);
    struct stat st;
    ASSERT_EQ (fstat (fd, &st), 0);
    take_file (&f, &kept, fd, &st, 0, 0, nullptr);
    ASSERT_TRUE (valid_retired (&f, &kept));
  }

  std::string
  rotated (int k) const
  {
    return name + "." + std::to_string (k);
  }

  Output_to
  to ()
  {
    return {0, &last, "log"};
  }

  // What a call of read_retired_files writes; *produced: its result.
  std::string
  read_pass (bool full_pass, const Line_hold *hold = nullptr,
             bool *produced = nullptr)
  {
    bool p = false;
    const std::string out = capture_output ([&] {
                              p = read_retired_files (&f, &kept, to (),
                                                      full_pass, hold);
                            }).out;
    EXPECT_TRUE (valid_retired (&f, &kept));
    if (produced)
      *produced = p;
    return out;
  }

  std::vector<std::size_t>
  ids () const
  {
    std::vector<std::size_t> v;
    for (const Retired_file &r : kept.files)
      v.push_back (r.id);
    return v;
  }

  Settings_guard settings;
  Temp_dir dir;
  std::string name;
  File_spec f;
  Retired_files kept;
  std::size_t last = 0;
  int free_fd = -1;
};

TEST_F (Retired, TakingAnotherFileRetiresTheCurrentOne)
{
  write_file (name, "old\n");
  follow_name ();
  const int old_fd = f.fd;
  rotate (1, "new\n");
  ASSERT_EQ (kept.files.size (), 1u);
  const Retired_file &r = kept.files[0];
  EXPECT_EQ (r.fd, old_fd);
  EXPECT_EQ (r.size, 4);
  EXPECT_EQ (r.offset, 4);
  EXPECT_EQ (r.id, 1u);
  EXPECT_NE (f.fd, old_fd);
  EXPECT_EQ (f.size, 0);
  EXPECT_EQ (n_open_files (&f, &kept), 2u);

  // A writer that holds the old file goes on being shown, and a pass that
  // copies nothing produces nothing.
  append_file (rotated (1), "more\n");
  bool produced = false;
  EXPECT_EQ (read_pass (false, nullptr, &produced), "more\n");
  EXPECT_TRUE (produced);
  EXPECT_EQ (read_pass (false, nullptr, &produced), "");
  EXPECT_FALSE (produced);
}

TEST_F (Retired, ANameMovedBackTakesItsFileBackWhereItStood)
{
  write_file (name, "first\n");
  follow_name ();
  const int old_fd = f.fd;
  append_file (name, "unshown\n");
  rotate (1, "");
  // log.1 back over log: the record's descriptor for the new file and the
  // one just opened both go; the retired one goes on from where it stood.
  ASSERT_EQ (rename (rotated (1).c_str (), name.c_str ()), 0);
  const int fd = open (name.c_str (), O_RDONLY | O_NONBLOCK);
  ASSERT_GE (fd, 0);
  struct stat st;
  ASSERT_EQ (fstat (fd, &st), 0);
  const Captured cap = capture_output ([&] {
    take_file (&f, &kept, fd, &st, 0, 0, "%s has been replaced");
  });
  EXPECT_EQ (cap.err, "");
  EXPECT_EQ (f.fd, old_fd);
  EXPECT_EQ (f.size, 6);
  EXPECT_EQ (f.offset, 6);
  EXPECT_EQ (lseek (f.fd, 0, SEEK_CUR), 6);
  // The empty file that held the name for a moment is retired now.
  ASSERT_EQ (kept.files.size (), 1u);
  EXPECT_EQ (kept.files[0].size, 0);
  EXPECT_EQ (kept.files[0].id, 2u);
  EXPECT_TRUE (valid_retired (&f, &kept));
}

// Every file that joins the set or leaves it (closed, or taken back as
// the record's own) is listed for the watches, which set and drop a watch
// for exactly those.
TEST_F (Retired, TheWatchesAreToldWhatJoinedAndWhatLeft)
{
  using Ids = std::vector<std::size_t>;
  write_file (name, "first\n");
  follow_name ();
  rotate (1, "");
  rotate (2, "");
  EXPECT_EQ (kept.changes.joined, (Ids{1, 2}));
  EXPECT_EQ (kept.changes.left, Ids{});
  kept.changes = {};
  // log.1 back over log: it leaves the set, the file the name had joins.
  ASSERT_EQ (rename (rotated (1).c_str (), name.c_str ()), 0);
  const int fd = open (name.c_str (), O_RDONLY | O_NONBLOCK);
  ASSERT_GE (fd, 0);
  struct stat st;
  ASSERT_EQ (fstat (fd, &st), 0);
  take_file (&f, &kept, fd, &st, 0, 0, nullptr);
  EXPECT_EQ (kept.changes.joined, Ids{3});
  EXPECT_EQ (kept.changes.left, Ids{1});
  close_retired (&f, &kept, 0);
  EXPECT_EQ (kept.changes.left, (Ids{1, 2}));
}

TEST_F (Retired, BeyondTheBoundTheOldestAreReadToTheirEndAndClosed)
{
  write_file (name, "");
  follow_name ();
  for (int k = 1; k <= 3; k++)
    rotate (k, "");
  ASSERT_EQ (ids (), (std::vector<std::size_t>{1, 2, 3}));
  append_file (rotated (1), "one\n");
  append_file (rotated (2), "two\n");
  append_file (rotated (3), "three\n");
  const std::string out = capture_output ([&] {
                            EXPECT_TRUE (settle_retired (&f, &kept, to (), 1));
                          }).out;
  EXPECT_EQ (out, "one\ntwo\n");
  EXPECT_EQ (ids (), (std::vector<std::size_t>{3}));
  // Within the bound nothing goes.
  EXPECT_FALSE (settle_retired (&f, &kept, to (), 1));
  EXPECT_EQ (ids (), (std::vector<std::size_t>{3}));
}

TEST_F (Retired, ClosedAfterEnoughQuietFullPasses)
{
  struct Case
  {
    std::uintmax_t max_unchanged;
    // The full pass (1, 2, ...) that closes a file nobody writes.
    int closing_pass;
  };
  // At least one quiet pass after the one that first sees the file, so
  // that a writer that appends once per interval keeps it open at N 0.
  for (const Case c : std::vector<Case>{{0, 2}, {1, 2}, {2, 3}, {5, 6}})
    {
      SCOPED_TRACE (c.max_unchanged);
      max_n_unchanged_stats_between_opens = c.max_unchanged;
      write_file (name, "");
      follow_name ();
      rotate (1, "");
      for (int pass = 1; pass < c.closing_pass; pass++)
        {
          EXPECT_EQ (read_pass (true), "");
          ASSERT_EQ (kept.files.size (), 1u) << "pass " << pass;
        }
      EXPECT_EQ (read_pass (true), "");
      EXPECT_TRUE (kept.files.empty ());
      close_fd (f.fd, "log");
      f.fd = -1;
    }
}

TEST_F (Retired, AWriterBetweenFullPassesKeepsItOpen)
{
  max_n_unchanged_stats_between_opens = 1;
  write_file (name, "");
  follow_name ();
  rotate (1, "");
  EXPECT_EQ (read_pass (true), "");
  // Copied between passes, as a report's turn does: the next full pass
  // still finds it changed since the one before.
  for (int k = 0; k < 3; k++)
    {
      append_file (rotated (1), "line\n");
      EXPECT_EQ (read_pass (false), "line\n");
      EXPECT_EQ (read_pass (true), "");
      ASSERT_EQ (kept.files.size (), 1u) << "round " << k;
    }
  EXPECT_EQ (read_pass (true), "");
  EXPECT_TRUE (kept.files.empty ());
}

TEST_F (Retired, AShrunkFileIsClosedSilentlyWithItsHeldLine)
{
  write_file (name, "");
  follow_name ();
  rotate (1, "");
  const Line_hold hold = {{100, 0}, {1, 0}};
  append_file (rotated (1), "whole\npart");
  EXPECT_EQ (read_pass (false, &hold), "whole\n");
  ASSERT_EQ (kept.files.size (), 1u);
  EXPECT_EQ (kept.files[0].unfinished.n_bytes, 4);
  EXPECT_TRUE (retired_hold_a_line (&kept));
  ASSERT_EQ (truncate (rotated (1).c_str (), 2), 0);
  EXPECT_EQ (read_pass (false, &hold), "");
  EXPECT_TRUE (kept.files.empty ());
}

TEST_F (Retired, HeldLinesWaitAnIntervalOrGoOutWhenReleased)
{
  write_file (name, "");
  follow_name ();
  rotate (1, "");
  rotate (2, "");
  append_file (rotated (1), "a1\na2-");
  append_file (rotated (2), "b1-");
  Line_hold hold = {{100, 0}, {1, 0}};
  EXPECT_EQ (read_pass (false, &hold), "a1\n");
  timespec first = {0, 0};
  take_earlier_release (&kept, hold.interval, &first);
  EXPECT_EQ (first.tv_sec, 101);
  // Not yet due: nothing more; due: the held part goes out as it is.
  hold.now = {100, 999999999};
  EXPECT_EQ (read_pass (false, &hold), "");
  hold.now = {101, 0};
  EXPECT_EQ (read_pass (false, &hold), "a2-b1-");
  EXPECT_FALSE (retired_hold_a_line (&kept));

  append_file (rotated (2), "b2-");
  EXPECT_EQ (read_pass (false, &hold), "");
  ASSERT_TRUE (retired_hold_a_line (&kept));
  const std::string out = capture_output ([&] {
                            EXPECT_TRUE (release_retired_lines (&f, &kept,
                                                                to ()));
                          }).out;
  EXPECT_EQ (out, "b2-");
  EXPECT_FALSE (retired_hold_a_line (&kept));
  EXPECT_EQ (kept.files.size (), 2u);
}

// A record closed with one retired file holds too: the re-check of its
// name, later in the same turn, may give it a new file.
TEST_F (Retired, OnlyARecordWithRetiredFilesHoldsLines)
{
  const Line_hold hold = {{0, 0}, {1, 0}};
  write_file (name, "");
  follow_name ();
  EXPECT_EQ (hold_for (&kept, &hold), nullptr);
  rotate (1, "");
  EXPECT_EQ (hold_for (&kept, &hold), &hold);
  close_fd (f.fd, "log");
  f.fd = -1;
  EXPECT_EQ (hold_for (&kept, &hold), &hold);
  close_retired (&f, &kept, 0);
  EXPECT_EQ (hold_for (&kept, &hold), nullptr);
}

// Closed, with one retired file: its unfinished line waits like that of
// a record that reads two files, and goes out when released.
TEST_F (Retired, ClosedRecordHoldsTheLineOfItsRetiredFile)
{
  Line_hold hold = { { 100, 0 }, { 1, 0 } };
  write_file (name, "");
  follow_name ();
  rotate (1, "");
  close_fd (f.fd, "log");
  f.fd = -1;
  append_file (rotated (1), "a1\nhalf ");
  EXPECT_EQ (read_pass (false, &hold), "a1\n");
  ASSERT_TRUE (retired_hold_a_line (&kept));
  append_file (rotated (1), "rest\n");
  EXPECT_EQ (read_pass (false, &hold), "half rest\n");
  EXPECT_FALSE (retired_hold_a_line (&kept));
}

TEST_F (Retired, GivingADescriptorBackDrainsTheOldest)
{
  write_file (name, "");
  follow_name ();
  rotate (1, "");
  rotate (2, "");
  append_file (rotated (1), "last words\n");
  bool produced = false;
  const std::string out = capture_output ([&] {
                            EXPECT_TRUE (give_back_descriptor (
                                &f, &kept, to (), &produced));
                          }).out;
  EXPECT_EQ (out, "last words\n");
  EXPECT_TRUE (produced);
  EXPECT_EQ (ids (), (std::vector<std::size_t>{2}));
  // What is written to it afterwards is never shown.
  append_file (rotated (1), "unseen\n");
  EXPECT_EQ (read_pass (false), "");

  produced = false;
  EXPECT_TRUE (give_back_descriptor (&f, &kept, to (), &produced));
  EXPECT_FALSE (produced);
  EXPECT_FALSE (give_back_descriptor (&f, &kept, to (), &produced));
}

// The copies run in a child, which reports where output came from last.
// The first header of a process has no newline in front; when the whole
// binary runs in one process, an earlier test may have written one.
TEST_F (Retired, OutputUnderAnotherRecordGetsItsHeader)
{
  print_headers = true;
  write_file (name, "");
  follow_name ();
  rotate (1, "");
  last = 1;
  const Fork_result r = in_fork ([&] {
    append_file (rotated (1), "x\n");
    (void)read_retired_files (&f, &kept, to (), false, nullptr);
    std::fflush (stdout);
    child_report ("last " + std::to_string (last) + "\n");
    append_file (rotated (1), "y\n");
    (void)read_retired_files (&f, &kept, to (), false, nullptr);
  });
  EXPECT_EQ (r.status, 0);
  const std::string out = r.out.substr (r.out.rfind ('\n', 0) == 0 ? 1 : 0);
  EXPECT_EQ (out, "==> log <==\nx\nlast 0\ny\n");
  EXPECT_EQ (r.err, "");
}

TEST_F (Retired, TheGraceCountsTowardsTheQuietPasses)
{
  write_file (name, "");
  follow_name ();
  const Pass_view v = {true, f.dev, f.ino, 0, f.mtime, 3};
  const Pass_view other = {true, f.dev, f.ino + 1, 0, f.mtime, 3};
  retire_current (&f, &kept);
  // Nothing retired since before, or another file's view: no count.
  count_quiet_from (&kept, 1, v);
  EXPECT_FALSE (kept.files[0].pass.passed);
  count_quiet_from (&kept, 0, other);
  EXPECT_FALSE (kept.files[0].pass.passed);
  count_quiet_from (&kept, 0, v);
  EXPECT_TRUE (kept.files[0].pass.passed);
  EXPECT_EQ (kept.files[0].pass.n_unchanged_stats, 3u);
  // One more quiet pass makes four in a row.
  max_n_unchanged_stats_between_opens = 4;
  EXPECT_EQ (read_pass (true), "");
  EXPECT_TRUE (kept.files.empty ());
}

}  // namespace
