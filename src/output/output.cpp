// PLACEHOLDER until the output engine lands.
#include "src/output/output.hpp"

namespace lorp {

bool
lorp_file (File_spec *, std::uintmax_t)
{
  return false;
}

}  // namespace lorp
