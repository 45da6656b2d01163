// Exit-time check that no standard output was lost.
#pragma once

namespace lorp {

void close_stdout ();
void close_stdout_set_file_name (const char *file);
void close_stdout_set_ignore_EPIPE (bool ignore);

}  // namespace lorp
