// The one diagnostic routine: program name, message, optional system error
// text, one line on standard error, after flushing standard output.
#pragma once

namespace lorp {

// Returns only when status is 0; otherwise exits with status.
void error (int status, int errnum, const char *format, ...)
  __attribute__ ((format (printf, 3, 4)));

// Like error, with "file:line: " after the program name.  With
// error_one_per_line nonzero, a repeat for the same file and line is dropped.
void error_at_line (int status, int errnum, const char *file_name,
                    unsigned int line_number, const char *format, ...)
  __attribute__ ((format (printf, 5, 6)));

extern unsigned int error_message_count;
extern int error_one_per_line;

}  // namespace lorp
