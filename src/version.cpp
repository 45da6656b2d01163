/*
 * Holds the version text in one object that other files link to.
 */
#include "src/version.hpp"

#include "config.hpp"

namespace lorp {

// Without the header's extern declaration, const would make this local to the file.
const char Version[] = PACKAGE_VERSION;

}  // namespace lorp
