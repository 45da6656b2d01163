// Without the Linux-only calls: no copy is ever taken over, and every byte
// goes through the plain read and write loop.
#include "src/output/zero_copy.hpp"

namespace lorp {

std::uintmax_t
zero_copy_to_stdout (int, std::uintmax_t)
{
  return 0;
}

}  // namespace lorp
