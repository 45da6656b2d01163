// PLACEHOLDER until the command-line module lands.
#include "src/driver/usage.hpp"

#include <cstdlib>

namespace lorp {

void
usage (int status)
{
  exit (status);
}

}  // namespace lorp
