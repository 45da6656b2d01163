// The last component of a file name.
#pragma once

namespace lorp {

char *last_component (const char *name);

}  // namespace lorp
