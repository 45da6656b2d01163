// open() that never returns descriptor 0, 1 or 2.
#pragma once

namespace lorp {

// The mode argument is read only when flags hold O_CREAT.
[[nodiscard]] int open_safer (const char *file, int flags, ...);

}  // namespace lorp
