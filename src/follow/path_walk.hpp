// The directories that a followed name is found through: what has to be
// watched so that a change anywhere in its path (a directory moved away
// or made again, a symbolic link re-pointed) is reported at once.
#pragma once

#include <string>
#include <vector>

namespace lorp
{

// A directory to watch: for its own move or removal only (entry empty),
// or also for the entry of that name (a symbolic link of the path, or the
// component that is missing).
struct Path_part
{
  std::string dir;
  std::string entry;
  bool operator== (const Path_part &) const = default;
};

struct Path_walk
{
  // Each directory once per entry, the root first.
  std::vector<Path_part> parts;
  // The directory and base that the name's last component, followed
  // through its symbolic links, is looked up in; empty where the walk
  // stopped before it.
  std::string final_dir;
  std::string final_base;
  // The name's own last component is a symbolic link.
  bool last_is_link = false;
  // The walk stopped at a missing directory component (the last part
  // names it), or could not be made at all (no working directory, a loop
  // of links).
  bool gap = false;
  bool failed = false;
  bool operator== (const Path_walk &) const = default;
};

// Walk name as the kernel would resolve it, with lstat and readlink, from
// the working directory for a relative name.
[[nodiscard]] Path_walk walk_path (const char *name);

} // namespace lorp
