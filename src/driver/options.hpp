// Command-line options: getopt_long over the long_options table.
#pragma once

#include <cstdint>

namespace lorp {

enum header_mode
{
  multiple_files = 0,
  always = 1,
  never = 2
};

void parse_options (int argc, char **argv, std::uintmax_t *n_units,
                    enum header_mode *header_mode, double *sleep_interval);

}  // namespace lorp
