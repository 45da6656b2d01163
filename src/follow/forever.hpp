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
// Follow the records that the initial output left, every sleep_interval
// seconds at the least, until none is left or every process of --pid has
// died; returns then, after the last output is flushed.  A fatal error
// ends the process.
void lorp_forever (File_spec *f, std::size_t n_files, double sleep_interval);

}  // namespace lorp
