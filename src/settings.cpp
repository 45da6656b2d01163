#include "src/settings.hpp"

namespace lorp {

bool count_lines = true;
bool from_start = false;
bool forever = false;
Follow_mode follow_mode = Follow_descriptor;
bool reopen_inaccessible_files = false;
std::uintmax_t max_n_unchanged_stats_between_opens = 5;
std::vector<pid_t> pid;
bool print_headers = false;
bool presume_input_pipe = false;
bool disable_inotify = false;
bool have_read_stdin = false;

}  // namespace lorp
