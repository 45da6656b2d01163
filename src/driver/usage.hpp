// The help text and the hint that points to it.
#pragma once

namespace lorp {

[[noreturn]] void usage (int status);
void emit_try_help ();
void emit_mandatory_arg_note ();
void emit_ancillary_info ();

}  // namespace lorp
