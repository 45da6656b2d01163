// The --version text: name, package, version, rights, licence, authors.
#pragma once

#include <cstddef>
#include <cstdio>

namespace lorp {

void version_etc_arn (FILE *stream, const char *command_name,
                      const char *package, const char *version,
                      const char *const *authors, std::size_t n_authors);
// The author list ends with a null pointer; at most 10 names are used.
void version_etc (FILE *stream, const char *command_name, const char *package,
                  const char *version, /* const char *author1, ... */...)
  __attribute__ ((sentinel));

}  // namespace lorp
