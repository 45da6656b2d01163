// The follow loop: copy what the followed files gain, notice truncation,
// re-check names, until nothing is left to follow or every watched process
// died.
#pragma once

#include <cstddef>

namespace lorp {

struct File_spec;

// Give up a standard-input pipe; the number of records not given up here.
[[nodiscard]] std::size_t ignore_fifo_and_pipe (File_spec *f,
                                                std::size_t n_files);
// Whether following f[0 .. n_files - 1] can still show anything: a record
// is open, or one that is not may open again (--retry).
[[nodiscard]] bool any_live_files (const File_spec *f, std::size_t n_files);
// Before the initial output opens the files to be followed every
// sleep_interval seconds: the descriptor of the kernel's change reports is
// opened first, so that the files cannot take the last one it needs.
void reserve_follow_descriptors (double sleep_interval);
// Before the last operand is opened, after f[0 .. n_before - 1]: when
// every descriptor is taken but the one reserved, the file gets it, and
// following polls, unless an earlier operand found no descriptor already:
// then the change reports keep theirs, and spare the run the polling of
// every file that could be opened.
void make_room_for_the_last_file (const File_spec *f, std::size_t n_before);
// Follow the records that the initial output left, every sleep_interval
// seconds at the least, until none is left or every process of --pid has
// died; returns then, after the last output is flushed.  A fatal error
// ends the process.
void lorp_forever (File_spec *f, std::size_t n_files, double sleep_interval);

}  // namespace lorp
