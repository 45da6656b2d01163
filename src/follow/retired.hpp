// The files that a record followed by name read before its name moved on
// to another file: "retired" files, still read under the record while a
// writer may append to them, and closed once they stay unchanged, when
// there are more than the bound, or when a descriptor is wanted.  And the
// one routine that gives a record a new file, which retires the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "src/file_spec.hpp"
#include "src/follow/copy.hpp"

namespace lorp {

struct File_spec;

// Retired files held per record: when rotations come faster than they
// stay unchanged, the oldest is read to its end and closed beyond this.
inline constexpr std::size_t max_retired_files = 16;

// What the last full pass found of a file (a held line counts as seen;
// none yet while passed is false), and how many full passes in a row found
// it as the one before did: copies between passes do not make a file
// quiet, only a writer that stays away for whole intervals does.
struct Pass_view
{
  bool passed = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime = {0, 0};
  std::uintmax_t n_unchanged_stats = 0;
};

// A full pass finds the file (dev, ino) with that size and time: whether
// the one before found it so too, which *v then counts.
bool note_pass (Pass_view *v, dev_t dev, ino_t ino, off_t size,
                timespec mtime);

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
  Pass_view pass;
  // Its number in the watch table: 1, 2, ..., never reused in one record.
  std::size_t id = 0;
};

// Invariant (valid_retired): at most one file per identity, none of them
// the record's own open file; ids distinct, below next_id, in the order
// the files were retired (oldest first).
// What changed in a record's set since its watches last took it in: the
// files that joined it and those that left it (closed, or taken back as
// the record's own file), by id.  The watches take these lists in after
// each turn (update_record_watch), which empties them.
struct Retired_changes
{
  std::vector<std::size_t> joined;
  std::vector<std::size_t> left;
};

struct Retired_files
{
  std::vector<Retired_file> files;
  std::size_t next_id = 1;
  Retired_changes changes;
};

// What becomes of the file that a record's name no longer leads to: it is
// closed (following by descriptor), or retired and read on while a writer
// may append to it (following by name).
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
                const struct stat *st, off_t start, bool blocking,
                const char *message);

// Close retired file k.
void close_retired (File_spec *f, Retired_files *kept, std::size_t k);

// Open files of the record: its current one and its retired ones.
[[nodiscard]] std::size_t n_open_files (const File_spec *f,
                                        const Retired_files *kept);

// The hold of the record's copies: hold while it has retired files, since
// output may switch between files only at a line's end: it reads more
// than one file, or, closed, its name may lead to a new file in the
// re-check that its turn makes after them (a turn that leaves it with one
// file lets the line go at once); null otherwise.
[[nodiscard]] const Line_hold *hold_for (const Retired_files *kept,
                                         const Line_hold *hold);

// Read what writers appended to the record's retired files, oldest first,
// under its output (to).  A full pass counts the quiet ones: a file that
// full passes found quiet long enough is closed (its held line goes out
// first), as is one that shrank (its held line goes with it).  Whether
// anything was copied.
bool read_retired_files (File_spec *f, Retired_files *kept, Output_to to,
                         bool full_pass, const Line_hold *hold);

// Retired files beyond keep go, oldest first, each read to its end before
// it is closed.  Whether anything was copied.
bool settle_retired (File_spec *f, Retired_files *kept, Output_to to,
                     std::size_t keep);

// Give a descriptor back for the record's name to be opened: the oldest
// retired file is read to its end and closed (what a writer appends to it
// afterwards is not shown).  false when it holds none to give.
[[nodiscard]] bool give_back_descriptor (File_spec *f, Retired_files *kept,
                                         Output_to to, bool *produced);

// Every line that the retired files hold back goes out as it is.
bool release_retired_lines (File_spec *f, Retired_files *kept, Output_to to);

// Whether a retired file holds a line back.
[[nodiscard]] bool retired_hold_a_line (const Retired_files *kept);

// When the first line that the retired files hold back is due to go out,
// if that is before *first (or *first is zero): *first becomes that time.
void take_earlier_release (const Retired_files *kept, timespec interval,
                           timespec *first);

// The file retired last (the newest, when there are more than before),
// if it is the file that v describes, goes on with the quiet passes that
// found it while it was current.
void count_quiet_from (Retired_files *kept, std::size_t before,
                       const Pass_view &v);

[[nodiscard]] bool valid_retired (const File_spec *f,
                                  const Retired_files *kept);

}  // namespace lorp
