#include "src/settings.hpp"

namespace lorp {

bool count_lines;
char line_delimiter;
bool from_start;
bool forever;
Follow_mode follow_mode;
bool reopen_inaccessible_files;
std::uintmax_t max_n_unchanged_stats_between_opens;
std::vector<pid_t> pid;
bool print_headers;
bool presume_input_pipe;
bool disable_inotify;
bool debug;
bool have_read_stdin;

void
reset_settings ()
{
  count_lines = true;
  line_delimiter = '\n';
  from_start = false;
  forever = false;
  follow_mode = Follow_descriptor;
  reopen_inaccessible_files = false;
  max_n_unchanged_stats_between_opens = 5;
  pid.clear ();
  print_headers = false;
  presume_input_pipe = false;
  disable_inotify = false;
  debug = false;
  have_read_stdin = false;
}

namespace {

// Code that reads them before any call of reset_settings (unit tests that
// keep no guard) finds the defaults too.
[[maybe_unused]] const bool defaults_in_place = (reset_settings (), true);

}  // namespace

}  // namespace lorp
