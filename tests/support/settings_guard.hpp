// Unit tests that drive the output or follow code set the run settings
// directly: this keeps a copy and puts it back when the test ends, starting
// each test from the values main gives before parsing.
#pragma once

#include <cstdint>
#include <vector>

#include "src/settings.hpp"

namespace lorp_test {

class Settings_guard
{
public:
  Settings_guard () { lorp::reset_settings (); }
  ~Settings_guard ()
  {
    lorp::count_lines = count_lines_;
    lorp::line_delimiter = line_delimiter_;
    lorp::from_start = from_start_;
    lorp::forever = forever_;
    lorp::follow_mode = follow_mode_;
    lorp::reopen_inaccessible_files = reopen_;
    lorp::max_n_unchanged_stats_between_opens = max_unchanged_;
    lorp::pid = pid_;
    lorp::print_headers = print_headers_;
    lorp::presume_input_pipe = presume_;
    lorp::disable_inotify = disable_inotify_;
    lorp::debug = debug_;
    lorp::have_read_stdin = have_read_stdin_;
  }
  Settings_guard (const Settings_guard &) = delete;
  Settings_guard &operator= (const Settings_guard &) = delete;

private:
  bool count_lines_ = lorp::count_lines;
  char line_delimiter_ = lorp::line_delimiter;
  bool from_start_ = lorp::from_start;
  bool forever_ = lorp::forever;
  lorp::Follow_mode follow_mode_ = lorp::follow_mode;
  bool reopen_ = lorp::reopen_inaccessible_files;
  std::uintmax_t max_unchanged_ = lorp::max_n_unchanged_stats_between_opens;
  std::vector<pid_t> pid_ = lorp::pid;
  bool print_headers_ = lorp::print_headers;
  bool presume_ = lorp::presume_input_pipe;
  bool disable_inotify_ = lorp::disable_inotify;
  bool debug_ = lorp::debug;
  bool have_read_stdin_ = lorp::have_read_stdin;
};

}  // namespace lorp_test
