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
[[nodiscard]] bool any_live_files (const File_spec *f, std::size_t n_files);
void lorp_forever (File_spec *f, std::size_t n_files, double sleep_interval);

}  // namespace lorp
