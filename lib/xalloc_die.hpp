// "memory exhausted", status exit_failure.
#pragma once

namespace lorp {

[[noreturn]] void xalloc_die ();

}  // namespace lorp
