// freopen() that cannot land the stream on a closed standard descriptor.
#pragma once

#include <cstdio>

namespace lorp {

[[nodiscard]] FILE *freopen_safer (const char *name, const char *mode,
                                   FILE *f);

}  // namespace lorp
