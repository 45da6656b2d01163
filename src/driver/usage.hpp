// The help text and the hint that points to it.
#pragma once

namespace lorp {

// With a failure status only the --help hint, on standard error; with 0 the
// whole help text on standard output.  Ends the process with status.
[[noreturn]] void usage (int status);
void emit_try_help ();
void emit_mandatory_arg_note ();
void emit_ancillary_info ();

// The exit routine for keyword errors: the --help hint, then status 1.
[[noreturn]] void argmatch_die_with_usage ();

}  // namespace lorp
