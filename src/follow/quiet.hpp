// What a pass saw of the polled records whose last turn left them with
// nothing to do until their file changes (a log on a remote mount that
// nobody writes): the next pass looks at such a record with one status
// query, and gives it a turn only when that finds the file changed.  A
// pass over quiet files then touches little more than their descriptors,
// which matters because the many records the reports cover lie between
// them in memory.
#pragma once

#include <cstddef>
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
};

// Invariant (valid_quiet): looks are in record order, one per record at
// most.
struct Quiet_looks
{
  std::vector<Quiet_look> looks;
};

// A turn of record i begins: what was noted of it is no longer what the
// record stands at.
void forget_look (Quiet_looks *q, std::size_t i);

// Record i's turn left it with nothing to do until its file changes: f's
// descriptor, type, size shown and time of the last write are what the
// next pass compares with.
void note_quiet (Quiet_looks *q, std::size_t i, const File_spec *f);

// In a pass: whether record i was noted quiet since its last turn and its
// file's status still says so.  A failed query is a change (the turn
// then deals with it).
[[nodiscard]] bool still_quiet (const Quiet_looks *q, std::size_t i);

[[nodiscard]] bool valid_quiet (const Quiet_looks *q);

}  // namespace lorp
