// Long forward copies to standard output without passing the data through
// the process: copy_file_range, splice or sendfile, whichever applies.
#pragma once

#include <cstdint>

namespace lorp {

// Copy up to n_bytes (DUMP_TO_END: no limit) from fd to standard output,
// after flushing stdio so that what it holds comes first.  Returns the
// number of bytes copied.  It stops early, with nothing reported, whenever
// a plain read and write is the one to decide what happens next: at end of
// input, on EAGAIN, on any error, and at once when standard output cannot
// be flushed or no zero-copy call applies to the two files.  The caller
// goes on from the descriptors' positions with read and fwrite, which meet
// the same condition again and deal with it as they always do.
std::uintmax_t zero_copy_to_stdout (int fd, std::uintmax_t n_bytes);

}  // namespace lorp
