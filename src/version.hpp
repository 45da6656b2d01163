// The version string of the program.
#pragma once

namespace lorp {

extern const char Version[];

}  // namespace lorp
