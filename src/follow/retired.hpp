// The files that a record followed by name read before its name moved on
// to another file: "retired" files, still read under the record while a
// writer may append to them, and closed once they stay unchanged.  And the
// one routine that gives a record a new file, which retires the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "src/file_spec.hpp"

namespace lorp {

struct File_spec;

// Retired files held per record: when rotations come faster than they
// stay unchanged, the oldest is read to its end and closed beyond this.
inline constexpr std::size_t max_retired_files = 16;

struct Retired_file
{
  // Owned here; never -1 while the file is in a record's set.
  int fd = -1;
  // Bytes shown, and where the descriptor stands (beyond the end of the
  // file when a start offset lay there).
  off_t size = 0;
  off_t offset = 0;
  timespec mtime = {0, 0};
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  Unfinished_line unfinished;
  // What the last full pass found (none yet while passed is false), and
  // how many full passes in a row found the file as the one before did:
  // copies between passes do not make it quiet, only a writer that stays
  // away for whole intervals does.
  bool passed = false;
  off_t pass_size = 0;
  timespec pass_mtime = {0, 0};
  std::uintmax_t n_unchanged_stats = 0;
  // Its number in the watch table: 1, 2, ..., never reused in one record.
  std::size_t id = 0;
};

// Invariant (valid_retired): at most one file per identity, none of them
// the record's own open file; ids distinct, below next_id, in the order
// the files were retired (oldest first).
struct Retired_files
{
  std::vector<Retired_file> files;
  std::size_t next_id = 1;
};

// What becomes of the file that a record's name no longer leads to: it is
// closed (the polling mode, and following by descriptor), or retired and
// read on while a writer may append to it (the event mode following by
// name).
enum class Old_files
{
  close,
  retire,
};

// The record's open file joins its retired files, the newest; the record
// is left without a descriptor.
void retire_current (File_spec *f, Retired_files *kept);

// Give record f the file fd (status st): when it is one of its retired
// files, that one goes on from where it was, silently, and fd is closed;
// otherwise the record's open file, if any, is retired, message (a format
// for the quoted name, or null) is given, and fd is recorded to be read
// from offset start.
void take_file (File_spec *f, Retired_files *kept, int fd,
                const struct stat *st, off_t start, int blocking,
                const char *message);

// Close retired file k.
void close_retired (File_spec *f, Retired_files *kept, std::size_t k);

[[nodiscard]] bool valid_retired (const File_spec *f,
                                  const Retired_files *kept);

}  // namespace lorp
