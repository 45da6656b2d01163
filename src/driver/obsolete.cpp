// PLACEHOLDER until the command-line module lands.
#include "src/driver/obsolete.hpp"

namespace lorp {

bool
parse_obsolete_option (int, char *const *, std::uintmax_t *)
{
  return false;
}

}  // namespace lorp
