// Looking at a followed name again: the same file, a new one, gone, or
// unfollowable.
#pragma once

namespace lorp {

struct File_spec;

void recheck (File_spec *f, bool blocking);

}  // namespace lorp
