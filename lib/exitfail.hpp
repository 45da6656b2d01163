// Exit status used when library code ends the process on its own account.
#pragma once

namespace lorp {

extern volatile int exit_failure;

}  // namespace lorp
