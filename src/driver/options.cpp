// PLACEHOLDER until the command-line module lands: -n, -c, -q, -v, -f, -F, -s.
#include "src/driver/options.hpp"

#include <cinttypes>
#include <cstdlib>
#include <getopt.h>

#include "src/settings.hpp"

namespace lorp {

void
parse_options (int argc, char **argv, std::uintmax_t *n_units,
               enum header_mode *header_mode, double *sleep_interval)
{
  int c;
  while ((c = getopt_long (argc, argv, "c:n:fFqs:v", nullptr, nullptr)) != -1)
    switch (c)
      {
      case 'c':
      case 'n':
        count_lines = (c == 'n');
        if (*optarg == '+')
          from_start = true;
        *n_units = strtoumax (optarg + (*optarg == '+' || *optarg == '-'),
                              nullptr, 10);
        break;
      case 'f':
        forever = true;
        follow_mode = Follow_descriptor;
        break;
      case 'F':
        forever = true;
        follow_mode = Follow_name;
        reopen_inaccessible_files = true;
        break;
      case 'q':
        *header_mode = never;
        break;
      case 'v':
        *header_mode = always;
        break;
      case 's':
        *sleep_interval = strtod (optarg, nullptr);
        break;
      default:
        exit (EXIT_FAILURE);
      }
}

}  // namespace lorp
