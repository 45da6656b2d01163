// Run settings: written while the command line is parsed (print_headers by
// main right after), only read afterwards.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace lorp {

enum Follow_mode
{
  Follow_name = 1,
  Follow_descriptor = 2
};

extern bool count_lines;
// The byte that ends a line: newline, or NUL with -z.
extern char line_delimiter;
extern bool from_start;
extern bool forever;
extern Follow_mode follow_mode;
extern bool reopen_inaccessible_files;
extern std::uintmax_t max_n_unchanged_stats_between_opens;
// The processes given with --pid, in the order given, each once; --pid=0
// adds none.  Following ends once every one of them has died.
extern std::vector<pid_t> pid;
extern bool print_headers;
extern bool presume_input_pipe;
extern bool disable_inotify;
// --debug: tell on standard error how each file is followed.
extern bool debug;
extern bool have_read_stdin;

// Every setting back to its value before any option is parsed: the one
// place where the defaults are written.
void reset_settings ();

}  // namespace lorp
