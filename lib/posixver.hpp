// The POSIX version in force: the built-in default or _POSIX2_VERSION.
#pragma once

namespace lorp {

int posix2_version ();

}  // namespace lorp
