// What a pass saw of the polled records whose last turn left them with
// nothing to do until their file changes (a log on a remote mount that
// nobody writes): the next pass looks at such a record with its status
// query alone (and, following by name, the lookup of its name), and gives
// it a turn only when that finds a change.  A pass over quiet files then
// touches little more than their descriptors, which matters because the
// many records the reports cover lie between them in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <vector>

namespace lorp {

struct File_spec;

struct Quiet_look
{
  std::size_t i;
  // -1: a turn came since the look was noted.
  int fd;
  mode_t mode;
  off_t size;
  timespec mtime;
  // Following by name: the name, which is to lead to the file dev/ino
  // still; null following by descriptor.
  const char *name;
  dev_t dev;
  ino_t ino;
  // The passes that found the record quiet since, and how many may, until
  // the pass whose turn opens the name again is due.
  std::uintmax_t passes;
  std::uintmax_t passes_left;
};

// Invariant (valid_quiet): looks are in record order, one per record at
// most.
struct Quiet_looks
{
  std::vector<Quiet_look> looks;
};

// A turn of record i begins: what was noted of it is no longer what the
// record stands at.  The passes that found it quiet since, which the turn
// counts as passes that found its file unchanged.
[[nodiscard]] std::uintmax_t forget_look (Quiet_looks *q, std::size_t i);

// Record i's turn left it with nothing to do until its file changes: f's
// descriptor, type, size shown and time of the last write are what the
// next passes compare with, and by_name, the file its name leads to.
// passes_left: how many passes may find it so before one is to take its
// turn.
void note_quiet (Quiet_looks *q, std::size_t i, const File_spec *f,
                 bool by_name, std::uintmax_t passes_left);

// In a pass (interval_pass: one that stands for an interval): whether
// record i was noted quiet since its last turn and still is, as its
// file's status says and, by name, its name's; that pass is then counted.
// A look by name is made only in a pass that stands for an interval, as
// the turn looks names up only then.  A failed query is a change (the
// turn then deals with it).
[[nodiscard]] bool still_quiet (Quiet_looks *q, std::size_t i,
                                bool interval_pass);

[[nodiscard]] bool valid_quiet (const Quiet_looks *q);

}  // namespace lorp
