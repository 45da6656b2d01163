/*
 * Holds EXIT_FAILURE until the program assigns another status.
 */
#include "lib/exitfail.hpp"

#include <cstdlib>

namespace lorp {

volatile int exit_failure = EXIT_FAILURE;

}  // namespace lorp
