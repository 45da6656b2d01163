// Duplicate a descriptor onto the lowest free number not below 3.
#pragma once

namespace lorp {

[[nodiscard]] int dup_safer (int fd);

}  // namespace lorp
