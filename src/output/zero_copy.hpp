// Long forward copies to standard output without passing the data through
// the process: copy_file_range, splice or sendfile, whichever applies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/output/block.hpp"

namespace lorp {

// A copy starts on the plain path: most copies are short (the rest of the
// block after the lines wanted, what a followed file gained), and their
// bytes had better stay in stdio's buffer with the headers and the other
// operands' output, to leave in one write.  A copy that goes on past this
// many bytes is a bulk copy, worth a flush and the zero-copy calls.
// Where they do not apply (an output opened for appending, a terminal),
// the copy stays on the plain loop, block by block.
inline constexpr std::uintmax_t bulk_copy_after = 16 * block_size;

// Copy up to n_bytes (DUMP_TO_END: no limit) from fd to standard output,
// after flushing stdio so that what it holds comes first.  Returns the
// number of bytes copied.  It stops early, with nothing reported, whenever
// a plain read and write is the one to decide what happens next: at end of
// input, on EAGAIN, on any error, and at once when standard output is in
// error already or no zero-copy call applies to the two files.  The caller
// goes on from the descriptors' positions with read and fwrite, which meet
// the same condition again and deal with it as they always do.  Only a
// failed flush of stdio's buffer is reported here, as lost output is
// anywhere during the run: "write error" with the system's text, fatal.
std::uintmax_t zero_copy_to_stdout (int fd, std::uintmax_t n_bytes);

}  // namespace lorp
