// Exit-time check that no standard output was lost.
#pragma once

namespace lorp {

void close_stdout ();
void close_stdout_set_file_name (const char *file);
void close_stdout_set_ignore_EPIPE (bool ignore);
// Output meant for standard output was lost although the stream may close
// cleanly (its buffer was dropped): close_stdout reports "write error" too.
void close_stdout_set_output_lost ();

}  // namespace lorp
