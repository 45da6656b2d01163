// Close a stream and tell whether everything written to it reached its file.
#pragma once

#include <cstdio>

namespace lorp {

// 0 on success, EOF when output was lost; the stream is closed in any case.
int close_stream (FILE *stream);

}  // namespace lorp
