/*
 * Both entry points flush standard output, print the program name, then hand over to error_tail,
 * which prints and counts the message, adds any system error text and exits if status is nonzero.
 * program_name must be set before the first call, as it is printed unchecked.
 */
#include "lib/error.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/gettext.hpp"
#include "lib/progname.hpp"

namespace lorp {

unsigned int error_message_count = 0;
int error_one_per_line = 0;

namespace {

// Data and diagnostics stay in order; a closed descriptor 1 is not flushed.
void
flush_stdout ()
{
  if (fcntl (STDOUT_FILENO, F_GETFL) >= 0)
    fflush (stdout);
}

void
print_errno_message (int errnum)
{
  const char *s = strerror (errnum);
  if (!s)
    s = _("Unknown system error");
  fprintf (stderr, ": %s", s);
}

void
error_tail (int status, int errnum, const char *message, va_list args)
{
  vfprintf (stderr, message, args);
  ++error_message_count;
  if (errnum)
    print_errno_message (errnum);
  putc ('\n', stderr);
  fflush (stderr);
  if (status)
    exit (status);
}

}  // namespace

void
error (int status, int errnum, const char *message, ...)
{
  flush_stdout ();
  fprintf (stderr, "%s: ", program_name);
  va_list args;
  va_start (args, message);
  error_tail (status, errnum, message, args);
  va_end (args);
}

void
error_at_line (int status, int errnum, const char *file_name,
               unsigned int line_number, const char *message, ...)
{
  if (error_one_per_line)
    {
      static const char *old_file_name;
      static unsigned int old_line_number;
      if (old_line_number == line_number
          && (file_name == old_file_name
              || (old_file_name && file_name
                  && strcmp (old_file_name, file_name) == 0)))
        return;
      // The pointer is kept, not the text, so the name must stay valid until the next call.
      old_file_name = file_name;
      old_line_number = line_number;
    }

  flush_stdout ();
  fprintf (stderr, "%s:", program_name);
  fprintf (stderr, file_name != nullptr ? "%s:%u: " : " ",
           file_name, line_number);
  va_list args;
  va_start (args, message);
  error_tail (status, errnum, message, args);
  va_end (args);
}

}  // namespace lorp
