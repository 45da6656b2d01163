#include "lib/version_etc.hpp"

#include <cstdarg>
#include <cstdlib>

#include "config.hpp"
#include "lib/gettext.hpp"

namespace lorp {

namespace {

// One more than the nine names that can be printed: the tenth is collected just to tell "exactly
// nine" from "nine and others". With twelve authors, collecting stops at ten and the default case
// is chosen.
constexpr std::size_t max_authors = 10;

}  // namespace

void
version_etc_arn (FILE *stream, const char *command_name, const char *package,
                 const char *version, const char *const *authors,
                 std::size_t n_authors)
{
  fprintf (stream, "%s (%s) %s\n", command_name, package, version);

  fputs (LORP_COPYRIGHT, stream);
  fputs ("\n", stream);
  fputs (_(LORP_LICENSE), stream);
  fputs ("\n\n", stream);

  // Each count is a message of its own, so that translators can place the
  // names and the line breaks as their language needs.
  switch (n_authors)
    {
    case 0:
      abort ();
    case 1:
      fprintf (stream, _("Written by %s.\n"), authors[0]);
      break;
    case 2:
      fprintf (stream, _("Written by %s and %s.\n"), authors[0], authors[1]);
      break;
    case 3:
      fprintf (stream, _("Written by %s, %s, and %s.\n"), authors[0],
               authors[1], authors[2]);
      break;
    case 4:
      fprintf (stream, _("Written by %s, %s, %s,\nand %s.\n"), authors[0],
               authors[1], authors[2], authors[3]);
      break;
    case 5:
      fprintf (stream, _("Written by %s, %s, %s,\n%s, and %s.\n"), authors[0],
               authors[1], authors[2], authors[3], authors[4]);
      break;
    case 6:
      fprintf (stream, _("Written by %s, %s, %s,\n%s, %s, and %s.\n"),
               authors[0], authors[1], authors[2], authors[3], authors[4],
               authors[5]);
      break;
    case 7:
      fprintf (stream, _("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"),
               authors[0], authors[1], authors[2], authors[3], authors[4],
               authors[5], authors[6]);
      break;
    case 8:
      fprintf (stream,
               _("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"),
               authors[0], authors[1], authors[2], authors[3], authors[4],
               authors[5], authors[6], authors[7]);
      break;
    case 9:
      fprintf (stream,
               _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"),
               authors[0], authors[1], authors[2], authors[3], authors[4],
               authors[5], authors[6], authors[7], authors[8]);
      break;
    default:
      // Ten or more: the first nine and "others".
      fprintf (stream,
               _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and "
                 "others.\n"),
               authors[0], authors[1], authors[2], authors[3], authors[4],
               authors[5], authors[6], authors[7], authors[8]);
      break;
    }
}

void
version_etc (FILE *stream, const char *command_name, const char *package,
             const char *version, ...)
{
  // Holds the caller's pointers without copying the strings, and gets no null at its end;
  // n_authors alone tells how much of it is filled.
  const char *authtab[max_authors];
  std::size_t n_authors = 0;
  va_list authors;

  va_start (authors, version);
  // The bound is tested before an argument is fetched, so a tenth name ends the loop with the rest
  // of the list unread. For shorter lists the closing null is essential, as va_arg past the last
  // argument is undefined.
  while (n_authors < max_authors)
    {
      const char *name = va_arg (authors, const char *);
      if (name == nullptr)
        break;
      authtab[n_authors++] = name;
    }
  va_end (authors);

  version_etc_arn (stream, command_name, package, version, authtab,
                   n_authors);
}

}  // namespace lorp
