/*
 * Reopens a stream through freopen_safer and, if that fails, reports the file and mode with the
 * saved errno and exit_failure as the status.
 */
#include "lib/xfreopen.hpp"

#include <cerrno>

#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/freopen_safer.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"

namespace lorp {

void
xfreopen (const char *filename, const char *mode, FILE *fp)
{
  if (!freopen_safer (filename, mode, fp))
    {
      // Taken before the names are translated and quoted, which may touch
      // errno.
      const int e = errno;
      // A null filename has no name to show, so the message identifies the standard stream
      // instead.
      const char *f = (filename ? filename
                       : (fp == stdin ? _("stdin")
                          : (fp == stdout ? _("stdout")
                             : (fp == stderr ? _("stderr")
                                : _("unknown stream")))));
      // Both quoted strings must be intact when the message is formatted, hence separate slots 0
      // and 1.
      error (exit_failure, e, _("failed to reopen %s with mode %s"),
             quote_n (0, f), quote_n (1, mode));
    }
}

}  // namespace lorp
