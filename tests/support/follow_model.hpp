// Following by name against a model: tagged lines that say which file and
// which write they came from, seeded sequences of operations on a few names
// (appends, writers that hold an old file, rotations of every kind,
// symbolic links, directories moved away), run against a background lorp,
// and an oracle that checks every output line against what was written.
// The rotation soak uses the tagged lines too.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lorp_test
{

// "L<tag>:" and letters drawn from the tag: 'L' starts a line and nothing
// else, so a cut piece of a line never passes for a whole one, and two
// lines hardly ever agree over more than a few bytes.
std::string tagged_line (const std::string &tag, std::size_t payload);
// The tag of a line made by tagged_line, or "" when line is not one of
// them (cut, spliced or damaged).
std::string line_tag (const std::string &line);
// A payload length, mostly short, now and then around a block.
std::size_t random_payload (std::mt19937_64 &rng, std::size_t block);

enum class Op_kind
{
  append,        // a line appended by name (creating it when missing)
  hold,          // a writer opens the name's file and keeps appending
  rotate,        // rename to a rotated name, create an empty file
  copytruncate,  // copy to a rotated name, truncate
  unlink_create, // remove, create an empty file
  remove,        // remove, nothing created
  move_away,     // rename to a rotated name, nothing created
  move_back,     // the last file moved away takes the name back
  repoint,       // a link re-pointed at a new target (others: rotate)
  move_dir,      // the name's directory moved away and made again (n 1:
                 // left missing)
  move_parent,   // the directory above the names' moved away and made again
  repoint_dir,   // the link that names the directory re-pointed at a new one
  burst,         // n times: append, rotate, as fast as it goes
  split,         // a held old file's line written in two halves, n ms
                 // before and after a line of the current file
  pause,         // n milliseconds
  sync,          // the name's current file shown within n ms (events)
  await_gone,    // "has become inaccessible" within n ms (events)
};

struct Op
{
  Op_kind kind;
  int name = 0; // the directory's number for move_dir
  int n = 0;    // count or milliseconds
  int pace = 0; // hold: milliseconds between the writer's lines
};

// Where the names' directories are: side by side, all in one directory
// (which can be moved away), or each reached through a symbolic link to
// it (which can be re-pointed).
enum class Layout
{
  flat,
  nested,
  linked
};

struct Model_case
{
  std::string label;
  Layout layout = Layout::flat;
  // Per name: its directory (0..2) and whether it is a symbolic link to a
  // file in a directory of targets beside them.
  std::vector<int> dir_of;
  std::vector<bool> link;
  double interval = 0.2;
  int max_unchanged = 5;
  // How long a file must hold its name to count as seen, before
  // deadline_factor (); polling, an interval more.
  int seen_ms = 100;
  // lorp's standard output is a regular file rather than a pipe, which
  // changes how its pause waits (no reader to watch).
  bool output_in_a_file = false;
  std::vector<Op> ops;
};

// A random case from seed (in the polling mode without the operations
// whose outcome the polling mode leaves open).
Model_case random_case (std::uint64_t seed, bool polling);
// The case as lines that rebuild it: the lorp options, the names, each
// operation.
std::string describe (const Model_case &c);

struct Model_result
{
  bool ok = true;
  // What went wrong, and what happened, for the failure message.
  std::string failures;
  std::string log;
  std::size_t lines_written = 0, lines_must = 0, lines_shown = 0;
  // Lines written in two parts more than an interval apart.
  std::size_t lines_apart = 0;
};

// Run the case against lorp -F -v, in the mode the tests run in.
Model_result run_model (const Model_case &c);

} // namespace lorp_test
