// Looking at a followed name again: the same file, a new one, gone, or
// unfollowable.
#pragma once

namespace lorp {

struct File_spec;
struct Retired_files;

// kept: where the record's old files go instead of being closed (the
// event mode, following by name), or null.  With it, a file that takes the
// name goes through take_file, and a name found missing retires the file.
void recheck (File_spec *f, bool blocking, Retired_files *kept = nullptr);

}  // namespace lorp
