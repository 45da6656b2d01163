// The name every diagnostic starts with, taken from argv[0].
#pragma once

namespace lorp {

extern const char *program_name;
void set_program_name (const char *argv0);

}  // namespace lorp
