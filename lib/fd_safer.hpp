// Move a descriptor off 0, 1 and 2.
#pragma once

namespace lorp {

[[nodiscard]] int fd_safer (int fd);

}  // namespace lorp
