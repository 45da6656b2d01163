// Looking at a followed name again: it leads to the same file, one of the
// record's retired files, another followable file, nothing, an
// unfollowable file, or an error; the record acts on that answer.
#pragma once

#include "src/follow/retired.hpp"

namespace lorp {

struct File_spec;

// Look at record f's name again and follow what it now leads to, in the
// loop's blocking mode.  With old_files retire, a file that takes the name
// goes through take_file, and a name found missing retires the file (into
// retired); with close, the old file is closed and retired is not touched.
void recheck (File_spec *f, bool blocking, Retired_files *retired,
              Old_files old_files);

}  // namespace lorp
