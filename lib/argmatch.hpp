// Matching a keyword argument against a list, with unambiguous abbreviations.
#pragma once

#include <cstddef>

namespace lorp {

using argmatch_exit_fn = void (*) ();

// The library cannot reach the program's usage (), so its own routine only
// ends the process with exit_failure; the program installs one that prints
// the --help hint first (see parse_options).
[[noreturn]] void __argmatch_die ();
extern argmatch_exit_fn argmatch_die;

// Index of the match, -1 for none, -2 for an ambiguous abbreviation.
std::ptrdiff_t argmatch (const char *arg, const char *const *arglist,
                         const void *vallist, std::size_t valsize);
void argmatch_invalid (const char *context, const char *value,
                       std::ptrdiff_t problem);
void argmatch_valid (const char *const *arglist, const void *vallist,
                     std::size_t valsize);
// Index of the match; on failure reports, lists the keywords and calls
// exit_fn, returning -1 only if exit_fn comes back.
std::ptrdiff_t __xargmatch_internal (const char *context, const char *arg,
                                     const char *const *arglist,
                                     const void *vallist, std::size_t valsize,
                                     argmatch_exit_fn exit_fn);

}  // namespace lorp
