#include "lib/xalloc_die.hpp"

#include <cstdlib>

#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/gettext.hpp"

namespace lorp {

void
xalloc_die ()
{
  error (exit_failure, 0, "%s", _("memory exhausted"));
  // error does not return for a nonzero status; keep the promise if it did.
  abort ();
}

}  // namespace lorp
