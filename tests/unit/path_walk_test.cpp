// The walk of a followed name's path: which directories are watched, for
// their own move or removal or for an entry, through links, "..", missing
// components and relative names.
#include "src/follow/path_walk.hpp"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/files.hpp"

namespace {

using namespace lorp;
using std::string;

// The directory and each one above it, root first, for their own move or
// removal.
std::vector<Path_part>
selves (const string &dir)
{
  std::vector<Path_part> parts;
  for (std::size_t at = dir.find ('/', 1); at != string::npos;
       at = dir.find ('/', at + 1))
    parts.push_back ({dir.substr (0, at), ""});
  parts.insert (parts.begin (), {"/", ""});
  parts.push_back ({dir, ""});
  return parts;
}

std::vector<Path_part>
plus (std::vector<Path_part> a, const std::vector<Path_part> &b)
{
  a.insert (a.end (), b.begin (), b.end ());
  return a;
}

TEST (PathWalk, WatchesWhatTheNameIsFoundThrough)
{
  lorp_test::Temp_dir t;
  char real[PATH_MAX];
  ASSERT_NE (realpath (t.path ().c_str (), real), nullptr);
  const string r = real;
  for (const char *dir : {"a", "a/b", "v2", "t"})
    ASSERT_EQ (mkdir ((r + "/" + dir).c_str (), 0755), 0);
  ASSERT_EQ (symlink ("v2", (r + "/cur").c_str ()), 0);
  ASSERT_EQ (symlink ((r + "/t/t0").c_str (), (r + "/a/link").c_str ()), 0);

  struct Case
  {
    string name;
    std::vector<Path_part> parts;
    string final_dir;
    string final_base;
    bool last_is_link;
    bool gap;
  };
  const std::vector<Case> cases = {
    {r + "/a/b/log", selves (r + "/a/b"), r + "/a/b", "log", false, false},
    // A link among the directories: its directory watches its entry.
    {r + "/cur/log",
     plus (selves (r), {{r, "cur"}, {r + "/v2", ""}}), r + "/v2", "log",
     false, false},
    // ".." is the real parent of where the walk stands.
    {r + "/cur/../a/x",
     plus (selves (r), {{r, "cur"}, {r + "/v2", ""}, {r + "/a", ""}}),
     r + "/a", "x", false, false},
    // The name itself a link whose target is missing for a moment: its
    // target's directory is known all the same.
    {r + "/a/link", plus (selves (r + "/a"), {{r + "/t", ""}}), r + "/t", "t0",
     true, false},
    // A missing component: the nearest directory that exists watches it.
    {r + "/a/gone/deeper/log", plus (selves (r + "/a"), {{r + "/a", "gone"}}),
     "", "", false, true},
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.name);
      const Path_walk w = walk_path (k.name.c_str ());
      EXPECT_FALSE (w.failed);
      EXPECT_EQ (w.parts, k.parts);
      EXPECT_EQ (w.final_dir, k.final_dir);
      EXPECT_EQ (w.final_base, k.final_base);
      EXPECT_EQ (w.last_is_link, k.last_is_link);
      EXPECT_EQ (w.gap, k.gap);
    }

  // A relative name starts from the working directory, the directories
  // above it included.
  char here[PATH_MAX];
  ASSERT_NE (getcwd (here, sizeof here), nullptr);
  ASSERT_EQ (chdir (r.c_str ()), 0);
  const Path_walk w = walk_path ("a/b/log");
  EXPECT_EQ (chdir (here), 0);
  EXPECT_EQ (w.parts, selves (r + "/a/b"));
  EXPECT_EQ (w.final_dir, r + "/a/b");

  // A loop of links ends the walk.
  ASSERT_EQ (symlink ("loop", (r + "/loop").c_str ()), 0);
  EXPECT_TRUE (walk_path ((r + "/loop/x").c_str ()).failed);
}

}  // namespace
