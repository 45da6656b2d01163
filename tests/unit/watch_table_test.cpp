// The watch table: which records each made-up report names, and that the
// table stays consistent after every change.
#include "src/follow/watch_table.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "src/follow/events.hpp"

namespace {

using namespace lorp;

// A report of watch wd: about the file watched (empty name), or about the
// name in the directory watched.
Change_report
report (int wd, std::string_view name, bool self)
{
  Change_report ev;
  ev.wd = wd;
  ev.name = name;
  ev.self = self;
  return ev;
}

Change_report
file_event (int wd, bool self = false)
{
  return report (wd, {}, self);
}

Change_report
dir_event (int wd, std::string_view name)
{
  return report (wd, name, false);
}

Change_report
removed (int wd)
{
  Change_report ev;
  ev.wd = wd;
  ev.watch_removed = true;
  return ev;
}

using Turns = std::vector<std::size_t>;

// The records that have a turn.
Turns
turns_of (Watch_table *t)
{
  std::vector<Turn> turns;
  take_turns (t, &turns);
  EXPECT_TRUE (valid_turns (t, turns));
  Turns out;
  for (const Turn &k : turns)
    out.push_back (k.i);
  return out;
}

struct File_watch
{
  std::size_t record;
  int wd;
  ino_t ino;
};

// A table of n records with the given file watches, one descriptor each.
void
watch_files (Watch_table *t, std::size_t n,
             const std::vector<File_watch> &watches)
{
  reset_watch_table (t, n);
  for (const File_watch &w : watches)
    add_file_watch (t, w.record, w.wd, 3 + static_cast<int> (w.record), 1,
                    w.ino);
  ASSERT_TRUE (valid (t));
}

struct Step
{
  const char *what;
  Change_report ev;
  Turns turns;
  // The watch that the caller has to remove, or -1.
  int to_remove = -1;
};

void
run_steps (Watch_table *t, const std::vector<Step> &steps)
{
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.what);
      EXPECT_EQ (note (t, s.ev), s.to_remove);
      EXPECT_TRUE (valid (t));
      EXPECT_EQ (turns_of (t), s.turns);
      EXPECT_TRUE (valid (t));
    }
}

TEST (WatchTable, FileWatchNamesItsRecord)
{
  Watch_table t;
  watch_files (&t, 3, {{0, 10, 100}, {2, 12, 102}});
  run_steps (&t, {
                     {"growth", file_event (12), {2}},
                     {"attributes", file_event (10, true), {0}},
                     {"a watch nobody holds", file_event (11), {}},
                 });
  // Several reports before one round: each record named once, in order.
  EXPECT_EQ (note (&t, file_event (12)), -1);
  EXPECT_EQ (note (&t, file_event (10)), -1);
  EXPECT_EQ (note (&t, file_event (12, true)), -1);
  EXPECT_TRUE (valid (&t));
  EXPECT_EQ (turns_of (&t), (Turns{0, 2}));
}

TEST (WatchTable, DirectoryWatchNamesTheRecordsOfOneBaseName)
{
  Watch_table t;
  reset_watch_table (&t, 4);
  // d/x twice (two operands), d/y, and e/x in another directory.
  add_directory_watch (&t, 0, 20, "d", "x", 1, 50);
  add_directory_watch (&t, 1, 20, "d", "x", 1, 50);
  add_directory_watch (&t, 2, 20, "d", "y", 1, 50);
  add_directory_watch (&t, 3, 21, "e", "x", 1, 51);
  ASSERT_TRUE (valid (&t));
  run_steps (&t, {
                     {"x in d", dir_event (20, "x"), {0, 1}},
                     {"y in d", dir_event (20, "y"), {2}},
                     {"x in e", dir_event (21, "x"), {3}},
                     {"another name", dir_event (20, "z"), {}},
                 });

  // One record leaves: the others keep the watch, the last one gives it
  // back to the caller.
  EXPECT_EQ (drop_directory_watch (&t, 0), -1);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"x after one left", dir_event (20, "x"), {1}}});
  EXPECT_EQ (drop_directory_watch (&t, 1), -1);
  EXPECT_EQ (drop_directory_watch (&t, 2), 20);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"x after all left", dir_event (20, "x"), {}}});
}

TEST (WatchTable, TwoRecordsOnOneInodeShareItsWatch)
{
  Watch_table t;
  // The kernel gives one watch number for one inode.
  watch_files (&t, 2, {{0, 10, 100}, {1, 10, 100}});
  run_steps (&t, {{"growth", file_event (10), {0, 1}}});
  // The watch stays while the other record holds it.
  EXPECT_EQ (drop_file_watch (&t, 0), -1);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"growth, one left", file_event (10), {1}}});
  EXPECT_EQ (drop_file_watch (&t, 1), 10);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"growth, none left", file_event (10), {}}});
}

TEST (WatchTable, RemovedWatches)
{
  Watch_table t;
  watch_files (&t, 3, {{0, 10, 100}});
  add_directory_watch (&t, 0, 20, "d", "x", 1, 50);
  add_directory_watch (&t, 1, 20, "d", "y", 1, 50);
  add_directory_watch (&t, 2, 21, "e", "z", 1, 51);
  ASSERT_TRUE (valid (&t));

  // The kernel dropped the file's watch: nothing to name, but only a full
  // pass can see what the file does now.
  run_steps (&t, {{"file watch removed", removed (10), {}}});
  EXPECT_TRUE (t.full_pass_due);
  EXPECT_EQ (t.records[0].file_wd, -1);
  forget_named (&t);
  EXPECT_FALSE (t.full_pass_due);

  // The directory went: its records get a turn and wait for a new watch;
  // the kernel has removed the watch already.
  run_steps (&t,
             {{"directory removed", removed (20), {0, 1}}});
  std::vector<std::size_t> rewatch;
  take_rewatch (&t, &rewatch);
  EXPECT_EQ (rewatch, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"an event of the old directory", dir_event (20, "x"), {}}});

  // The other directory moved away: still watched by the kernel, so the
  // caller removes the watch.
  Change_report moved = file_event (21, true);
  run_steps (&t, {{"directory moved", moved, {2}, 21}});
  take_rewatch (&t, &rewatch);
  EXPECT_EQ (rewatch, (std::vector<std::size_t>{2}));
  add_directory_watch (&t, 2, 22, "e", "z", 1, 52);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"the new directory", dir_event (22, "z"), {2}}});
}

TEST (WatchTable, DirectoryReplacedUnderItsName)
{
  Watch_table t;
  reset_watch_table (&t, 2);
  add_directory_watch (&t, 0, 20, "d", "x", 1, 50);
  add_directory_watch (&t, 1, 20, "d", "x", 1, 50);
  EXPECT_EQ (directory_replaced (&t, 20), 20);
  EXPECT_EQ (directory_replaced (&t, 20), -1);
  EXPECT_TRUE (valid (&t));
  EXPECT_EQ (turns_of (&t), (Turns{0, 1}));
  // Waiting twice for a new watch is waiting once.
  wait_for_rewatch (&t, 0);
  EXPECT_TRUE (valid (&t));
  std::vector<std::size_t> rewatch;
  take_rewatch (&t, &rewatch);
  EXPECT_EQ (rewatch, (std::vector<std::size_t>{0, 1}));
}

TEST (WatchTable, OverflowAsksForAFullPass)
{
  Watch_table t;
  watch_files (&t, 1, {{0, 10, 100}});
  Change_report ev;
  ev.overflow = true;
  run_steps (&t, {{"overflow", ev, {}}});
  EXPECT_TRUE (t.full_pass_due);
  // A full pass covers what was named before it.
  name_record (&t, 0);
  forget_named (&t);
  EXPECT_TRUE (valid (&t));
  EXPECT_EQ (turns_of (&t), Turns{});
}

// A record's retired files share the kernel's one watch of an inode with
// the file it follows and with other records: each pair is named by the
// watch's reports, and the watch goes back to the caller only with its
// last pair.
TEST (WatchTable, RetiredFilesShareWatchesAndNameTheirRecord)
{
  Watch_table t;
  // Record 0 followed the inode of watch 10, which record 1 also follows.
  watch_files (&t, 2, {{0, 11, 101}, {1, 10, 100}});
  add_retired_watch (&t, 0, 1, 10);
  add_retired_watch (&t, 0, 2, 12);
  // A retired file whose watch was refused.
  add_retired_watch (&t, 0, 3, -1);
  ASSERT_TRUE (valid (&t));
  Change_report moved = file_event (10, true);
  moved.moved = true;
  run_steps (&t, {
                     {"growth of the shared inode", file_event (10),
                      {0, 1}},
                     {"growth of an old file alone", file_event (12),
                      {0}},
                 });
  // Moved away: only the record whose own file it is looks its name up.
  EXPECT_EQ (note (&t, moved), -1);
  std::vector<Turn> turns;
  take_turns (&t, &turns);
  ASSERT_EQ (turns.size (), 2u);
  EXPECT_FALSE (turns[0].look_up);
  EXPECT_TRUE (turns[1].look_up);

  EXPECT_EQ (drop_retired_watch (&t, 0, 1), -1);
  EXPECT_EQ (drop_retired_watch (&t, 0, 3), -1);
  EXPECT_TRUE (valid (&t));
  EXPECT_EQ (drop_file_watch (&t, 1), 10);
  EXPECT_EQ (drop_retired_watch (&t, 0, 2), 12);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"a watch given back", file_event (12), {}}});

  // The kernel dropped a retired file's watch: a full pass looks at it.
  add_retired_watch (&t, 0, 4, 13);
  run_steps (&t, {{"retired watch removed", removed (13), {}}});
  EXPECT_TRUE (t.full_pass_due);
  EXPECT_EQ (t.records[0].retired.back ().wd, -1);
  EXPECT_TRUE (valid (&t));
}

// Reports that a file took a name ask for a lookup; one that it left does
// not.  A full pass that covers a lookup asked for looks up every name, and
// so does the pass after an overflow.
TEST (WatchTable, LookupsAskedForByReports)
{
  Watch_table t;
  reset_watch_table (&t, 2);
  add_directory_watch (&t, 0, 20, "d", "x", 1, 50);
  add_directory_watch (&t, 1, 20, "d", "y", 1, 50);
  Change_report created = dir_event (20, "x");
  created.arrived = true;
  EXPECT_EQ (note (&t, dir_event (20, "y")), -1);
  EXPECT_EQ (note (&t, created), -1);
  std::vector<Turn> turns;
  take_turns (&t, &turns);
  ASSERT_EQ (turns.size (), 2u);
  EXPECT_TRUE (turns[0].look_up);
  EXPECT_FALSE (turns[1].look_up);

  EXPECT_EQ (note (&t, dir_event (20, "y")), -1);
  forget_named (&t);
  EXPECT_FALSE (t.look_up_due);
  EXPECT_EQ (note (&t, created), -1);
  forget_named (&t);
  EXPECT_TRUE (t.look_up_due);

  reset_watch_table (&t, 1);
  Change_report ev;
  ev.overflow = true;
  EXPECT_EQ (note (&t, ev), -1);
  EXPECT_TRUE (t.look_up_due);
}

// A symbolic link's record is listed under its name's directory and under
// that of the file it leads to, also when both are one directory.
TEST (WatchTable, LinkDirectoryNamesTheRecordToo)
{
  Watch_table t;
  reset_watch_table (&t, 2);
  add_directory_watch (&t, 0, 20, "links", "log", 1, 50);
  add_link_directory_watch (&t, 0, 21, "logs", "app.log", 1, 51);
  // d/log -> d/a.
  add_directory_watch (&t, 1, 22, "d", "log", 1, 52);
  add_link_directory_watch (&t, 1, 22, "d", "a", 1, 52);
  ASSERT_TRUE (valid (&t));
  run_steps (&t, {
                     {"the link", dir_event (20, "log"), {0}},
                     {"its target", dir_event (21, "app.log"), {0}},
                     {"another file there", dir_event (21, "log"), {}},
                     {"the target beside the link", dir_event (22, "a"),
                      {1}},
                 });
  // Re-pointed: the old target's directory is given back.
  EXPECT_EQ (drop_link_directory_watch (&t, 0), 21);
  EXPECT_EQ (drop_link_directory_watch (&t, 1), -1);
  EXPECT_TRUE (valid (&t));
  run_steps (&t, {{"the old target", dir_event (22, "a"), {}}});

  // The target's directory went: the record waits for it again.
  add_link_directory_watch (&t, 0, 23, "logs", "app.log", 1, 53);
  EXPECT_EQ (directory_replaced (&t, 23), 23);
  EXPECT_EQ (t.records[0].dir_wd, 20);
  EXPECT_TRUE (valid (&t));
  std::vector<Turn> turns;
  take_turns (&t, &turns);
  ASSERT_EQ (turns.size (), 1u);
  EXPECT_TRUE (turns[0].look_up);
}

// A report that a file left an open record's name begins that record's
// grace once the caller gives its end; a grace running is not begun again,
// a record that took another file has its grace cancelled, and one that
// ends names its record for a turn that looks up the name.
TEST (WatchTable, GracesOfNamesThatTheirFilesLeft)
{
  Watch_table t;
  // d/x and d/z open, d/y closed (its name missing).
  watch_files (&t, 3, {{0, 10, 100}, {2, 12, 102}});
  add_directory_watch (&t, 0, 20, "d", "x", 1, 50);
  add_directory_watch (&t, 1, 20, "d", "y", 1, 50);
  add_directory_watch (&t, 2, 20, "d", "z", 1, 50);
  ASSERT_TRUE (valid (&t));
  const auto left = [] (std::string_view name) {
    Change_report ev = dir_event (20, name);
    ev.left = true;
    return ev;
  };
  timespec end = {0, 0};

  EXPECT_EQ (note (&t, left ("x")), -1);
  EXPECT_EQ (note (&t, left ("y")), -1);
  EXPECT_EQ (t.leaving, (std::vector<std::size_t>{0}));
  EXPECT_TRUE (valid (&t));
  begin_graces (&t, {10, 0});
  EXPECT_TRUE (t.leaving.empty ());
  EXPECT_TRUE (t.in_grace[0]);
  EXPECT_FALSE (t.in_grace[1]);
  ASSERT_TRUE (first_grace_end (&t, &end));
  EXPECT_EQ (end.tv_sec, 10);
  // The reports still give the records their turns, with no lookup.
  EXPECT_EQ (turns_of (&t), (Turns{0, 1}));

  EXPECT_EQ (note (&t, left ("z")), -1);
  EXPECT_EQ (note (&t, left ("x")), -1);
  EXPECT_EQ (t.leaving, (std::vector<std::size_t>{2}));
  begin_graces (&t, {11, 0});
  ASSERT_EQ (t.graces.size (), 2u);
  EXPECT_EQ (t.graces[0].end.tv_sec, 10);
  EXPECT_TRUE (valid (&t));
  (void)turns_of (&t);
  // An end that a failing clock put early keeps the order.
  begin_grace (&t, 1, {5, 0});
  EXPECT_EQ (t.graces.back ().end.tv_sec, 11);
  EXPECT_TRUE (valid (&t));
  cancel_grace (&t, 1);

  // Not yet, then the first one only.
  end_graces (&t, {9, 999999999});
  EXPECT_TRUE (t.named.empty ());
  end_graces (&t, {10, 0});
  EXPECT_FALSE (t.in_grace[0]);
  EXPECT_TRUE (valid (&t));
  std::vector<Turn> turns;
  take_turns (&t, &turns);
  ASSERT_EQ (turns.size (), 1u);
  EXPECT_EQ (turns[0].i, 0u);
  EXPECT_TRUE (turns[0].grace_over);
  EXPECT_FALSE (turns[0].look_up);
  ASSERT_TRUE (first_grace_end (&t, &end));
  EXPECT_EQ (end.tv_sec, 11);

  // d/z took another file: its grace ends for nothing, and so does a
  // report's that no grace has begun for yet.
  cancel_grace (&t, 2);
  EXPECT_FALSE (first_grace_end (&t, &end));
  EXPECT_EQ (note (&t, left ("z")), -1);
  cancel_grace (&t, 2);
  begin_graces (&t, {12, 0});
  EXPECT_FALSE (first_grace_end (&t, &end));
  end_graces (&t, {20, 0});
  EXPECT_EQ (turns_of (&t), (Turns{2}));
  EXPECT_TRUE (valid (&t));
}

TEST (WatchTable, ValidFindsBrokenEntries)
{
  struct Case
  {
    const char *what;
    void (*breaks) (Watch_table *t);
  };
  const Case cases[] = {
    {"a record's watch missing from the map",
     [] (Watch_table *t) { t->by_file.clear (); }},
    {"a map entry for another record's watch",
     [] (Watch_table *t) { t->records[0].file_wd = 11; }},
    {"a record named twice",
     [] (Watch_table *t) { t->named.push_back (0), t->named.push_back (0); }},
    {"a record named without its mark",
     [] (Watch_table *t) { t->named.push_back (1); }},
    {"a record in two directories",
     [] (Watch_table *t) { t->by_directory[21].names["x"].push_back (1); }},
    {"an empty directory entry",
     [] (Watch_table *t) { t->by_directory[22]; }},
    {"waiting for a directory watch it has",
     [] (Watch_table *t) { wait_for_rewatch (t, 1); }},
    {"a retired file's watch missing from the map",
     [] (Watch_table *t) { t->records[0].retired.push_back ({1, 14}); }},
    {"a map entry for a retired file the record lacks",
     [] (Watch_table *t) { t->by_file[10].push_back ({0, 2}); }},
    {"two retired files with one number",
     [] (Watch_table *t) {
       add_retired_watch (t, 0, 1, 15);
       add_retired_watch (t, 0, 1, 16);
     }},
    {"a retired file numbered 0",
     [] (Watch_table *t) { add_retired_watch (t, 0, 0, 17); }},
    {"a record under its link's directory without that watch",
     [] (Watch_table *t) { t->by_directory[20].names["a"].push_back (1); }},
    {"a grace for a record twice",
     [] (Watch_table *t) {
       begin_grace (t, 0, {1, 0});
       t->graces.push_back ({0, {2, 0}});
     }},
    {"graces out of the order of their ends",
     [] (Watch_table *t) {
       t->graces = {{0, {2, 0}}, {1, {1, 0}}};
       t->in_grace[0] = t->in_grace[1] = true;
     }},
    {"in a grace that is not running",
     [] (Watch_table *t) { t->in_grace[1] = true; }},
    {"leaving and in a grace at once",
     [] (Watch_table *t) {
       begin_grace (t, 0, {1, 0});
       t->leaving.push_back (0);
       t->leaving_due[0] = true;
     }},
    {"a path watch listed twice",
     [] (Watch_table *t) {
       add_path_watch (t, 1, 30, "/", "", 1, 2);
       t->by_directory[30].selves.push_back (1);
     }},
    {"a component listing without its path watch",
     [] (Watch_table *t) { t->by_directory[20].components["c"].push_back (1); }},
    {"a component whose entries are not watched",
     [] (Watch_table *t) {
       add_path_watch (t, 1, 31, "/a", "c", 1, 3);
       t->by_directory[31].entries_watched = false;
     }},
    {"entries without records",
     [] (Watch_table *t) {
       t->records.clear ();
       t->marks.clear ();
       t->rewatch_due.clear ();
     }},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Watch_table t;
      watch_files (&t, 2, {{0, 10, 100}});
      add_directory_watch (&t, 1, 20, "d", "x", 1, 50);
      ASSERT_TRUE (valid (&t));
      c.breaks (&t);
      EXPECT_FALSE (valid (&t));
    }
  Watch_table empty;
  reset_watch_table (&empty, 0);
  EXPECT_TRUE (valid (&empty));
}

// A record's path: the directories above its name report only their own
// move or removal, which makes it walk its path again; a component entry
// (a link of the path, or a missing directory) does so on any report of
// its name; names of other entries are dismissed.
TEST (WatchTable, PathWatchesWalkThePathAgain)
{
  Watch_table t;
  reset_watch_table (&t, 2);
  add_directory_watch (&t, 0, 20, "a/b", "log", 1, 50);
  add_path_watch (&t, 0, 30, "/", "", 1, 2);
  add_path_watch (&t, 0, 31, "/w", "cur", 1, 3);
  add_path_watch (&t, 1, 30, "/", "", 1, 2);
  ASSERT_TRUE (valid (&t));

  // Busy entries of a directory that lists only components: dismissed.
  EXPECT_EQ (note (&t, dir_event (31, "other")), -1);
  EXPECT_TRUE (turns_of (&t).empty ());
  EXPECT_EQ (note (&t, dir_event (31, "cur")), -1);
  ASSERT_TRUE (valid (&t));
  std::vector<Turn> turns;
  take_turns (&t, &turns);
  ASSERT_EQ (turns.size (), 1u);
  EXPECT_EQ (turns[0].i, 0u);
  EXPECT_TRUE (turns[0].look_up);
  std::vector<std::size_t> rewatch;
  take_rewatch (&t, &rewatch);
  EXPECT_EQ (rewatch, std::vector<std::size_t>{0});
  EXPECT_FALSE (t.records[0].walk_due);

  // The root moved (as any ancestor may): both records found through it
  // forget that watch and walk again; the kernel's watch is the caller's
  // to remove.
  EXPECT_EQ (note (&t, file_event (30, true)), 30);
  ASSERT_TRUE (valid (&t));
  EXPECT_EQ (turns_of (&t), (Turns{0, 1}));
  EXPECT_EQ (t.records[0].path, (std::vector<Path_watch>{{31, "cur"}}));
  EXPECT_TRUE (t.records[1].path.empty ());
  take_rewatch (&t, &rewatch);
  EXPECT_EQ (rewatch, (std::vector<std::size_t>{0, 1}));

  // Dropping the path gives back the watches no record uses; a directory
  // that still holds a name keeps its watch, its entries still needed.
  add_path_watch (&t, 0, 20, "a/b", "", 1, 50);
  add_path_watch (&t, 1, 32, "/x", "gap", 1, 4);
  add_path_watch (&t, 1, 33, "/y", "", 1, 5);
  std::vector<int> gone;
  drop_path_watches (&t, 0, &gone);
  EXPECT_EQ (gone, std::vector<int>{31});
  EXPECT_FALSE (entries_unneeded (&t, 20));
  // A directory that lists only selves after its component went has its
  // entries watched for nothing until the caller narrows the watch.
  add_path_watch (&t, 0, 32, "/x", "", 1, 4);
  gone.clear ();
  drop_path_watches (&t, 1, &gone);
  EXPECT_EQ (gone, std::vector<int>{33});
  EXPECT_TRUE (entries_unneeded (&t, 32));
  entries_narrowed (&t, 32);
  EXPECT_FALSE (entries_unneeded (&t, 32));
  EXPECT_TRUE (valid (&t));
}

}  // namespace
