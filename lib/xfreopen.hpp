// freopen_safer() or a fatal "failed to reopen %s with mode %s".
#pragma once

#include <cstdio>

namespace lorp {

void xfreopen (const char *filename, const char *mode, FILE *fp);

}  // namespace lorp
