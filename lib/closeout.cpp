#include "lib/closeout.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "lib/close_stream.hpp"
#include "lib/error.hpp"
#include "lib/exitfail.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"

namespace lorp {

namespace {
const char *file_name;
bool ignore_EPIPE;
bool output_lost;
}  // namespace

void
close_stdout_set_file_name (const char *file)
{
  file_name = file;
}

void
close_stdout_set_ignore_EPIPE (bool ignore)
{
  ignore_EPIPE = ignore;
}

void
close_stdout_set_output_lost ()
{
  output_lost = true;
}

void
close_stdout ()
{
  const bool closed = close_stream (stdout) == 0;
  // A loss noted earlier has no system error of its own here.
  if (closed)
    errno = 0;
  if ((!closed || output_lost) && !(ignore_EPIPE && errno == EPIPE))
    {
      // Taken before quoting, which may allocate and touch errno.
      const int e = errno;
      const char *write_error = _("write error");
      if (file_name)
        error (0, e, "%s: %s", quotearg_colon (file_name), write_error);
      else
        error (0, e, "%s", write_error);
      _exit (exit_failure);
    }

  if (close_stream (stderr) != 0)
    _exit (exit_failure);
}

}  // namespace lorp
