// PLACEHOLDER until the follow engine lands.
#include "src/follow/forever.hpp"

#include "src/follow/file_spec.hpp"

namespace lorp {

std::size_t
ignore_fifo_and_pipe (File_spec *, std::size_t)
{
  return 0;
}

bool
any_live_files (const File_spec *, std::size_t)
{
  return false;
}

void
lorp_forever (File_spec *, std::size_t, double)
{
}

}  // namespace lorp
