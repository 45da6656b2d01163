/*
 * Writes either the help text or the short hint that points to it, then ends the process. The
 * status given to usage picks between them: a failure leaves one line on standard error, success
 * sends the full text to standard output piece by piece, with the emit helpers supplying the notes
 * near its start and at its end. parse_options calls usage for --help and for options it does not
 * know, and installs argmatch_die_with_usage so that a bad --follow keyword ends with the same
 * hint and status.
 */
#include "src/driver/usage.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.hpp"
#include "lib/basename.hpp"
#include "lib/gettext.hpp"
#include "lib/progname.hpp"

namespace lorp {

namespace {

// The numbers the help text names; the help describes the defaults, not
// whatever the command line has set so far.
constexpr int default_count = 10;
constexpr int default_max_unchanged_stats = 5;

}  // namespace

void
emit_try_help ()
{
  // program_name goes in uncut here, while emit_ancillary_info passes it through last_component
  // and shows only the final part of a path.
  fprintf (stderr, _("Try '%s --help' for more information.\n"),
           program_name);
}

void
emit_mandatory_arg_note ()
{
  fputs (_("\n"
           "Mandatory arguments to long options are mandatory for short "
           "options too.\n"),
         stdout);
}

void
emit_ancillary_info ()
{
  printf (_("\n%s online help: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);

  // English speakers have nothing to report about translations.
  const char *lc_messages = setlocale (LC_MESSAGES, nullptr);
  // The null second argument above only asks for the current locale and changes nothing; the
  // answer may be null, so that is tested before strncmp reads it. Three characters are compared:
  // en_GB skips the line, de_DE prints it. The address is joined to the format when compiling, so
  // its macro must be a string literal, and a percent sign in it would be read as a conversion.
  if (lc_messages && strncmp (lc_messages, "en_", 3) != 0)
    printf (_("Report %s translation bugs to <" PACKAGE_TRANSLATION_URL
              ">\n"),
            last_component (program_name));

  printf (_("For complete documentation, run: info fernbox '%s invocation'\n"),
          last_component (program_name));
}

void
usage (int status)
{
  if (status != EXIT_SUCCESS)
    emit_try_help ();
  else
    {
      printf (_("Usage: %s [OPTION]... [FILE]...\n"), program_name);
      printf (_("Print the last %d lines of each FILE to standard output.\n"
                "With more than one FILE, precede each with a header giving "
                "the file name.\n"
                "With no FILE, or when FILE is -, read standard input.\n"),
              default_count);

      emit_mandatory_arg_note ();

      // Adjacent literals join into one string, and that whole string is the key gettext looks up:
      // after a change to any word of it, an old translation no longer matches and the English
      // text is shown.
      fputs (_("  -c, --bytes=K            output the last K bytes; or use "
               "-c +K to output\n"
               "                             bytes starting with the Kth of "
               "each file\n"),
             stdout);
      fputs (_("  -f, --follow[={name|descriptor}]\n"
               "                           output appended data as the file "
               "grows;\n"
               "                             an absent option argument means "
               "'descriptor'\n"
               "  -F                       same as --follow=name --retry\n"),
             stdout);
      // The arguments follow the order of the two %d conversions: the first prints 10, the second
      // 5. A translation that swaps the two phrases needs numbered conversions such as %2$d.
      printf (_("  -n, --lines=K            output the last K lines, instead "
                "of the last %d;\n"
                "                             or use -n +K to output starting "
                "with the Kth\n"
                "      --max-unchanged-stats=N\n"
                "                           with --follow=name, reopen a FILE "
                "which has not\n"
                "                             changed size after N (default "
                "%d) iterations\n"
                "                             to see if it has been unlinked "
                "or renamed\n"
                "                             (this is the usual case of "
                "rotated log files);\n"
                "                             with inotify, this option is "
                "rarely useful\n"),
              default_count, default_max_unchanged_stats);
      fputs (_("      --pid=PID            with -f, terminate after process "
               "ID, PID dies\n"
               "  -q, --quiet, --silent    never output headers giving file "
               "names\n"
               "      --retry              keep trying to open a file if it "
               "is inaccessible\n"),
             stdout);
      // The 1.0 is part of the text and no constant feeds it, so a change of the default interval
      // has to be made here by hand too.
      fputs (_("  -s, --sleep-interval=N   with -f, sleep for approximately "
               "N seconds\n"
               "                             (default 1.0) between "
               "iterations;\n"
               "                             with inotify and --pid=P, check "
               "process P at\n"
               "                             least once every N seconds\n"
               "  -v, --verbose            always output headers giving file "
               "names\n"),
             stdout);
      fputs (_("  -z, --zero-terminated    line delimiter is NUL, not "
               "newline\n"),
             stdout);
      fputs (_("      --debug              tell on standard error how each "
               "file is followed\n"),
             stdout);
      fputs (_("      --help     display this help and exit\n"), stdout);
      fputs (_("      --version  output version information and exit\n"),
             stdout);
      // These rules have to match parse_count: -n 3 and -n -3 both show the last three lines, -n
      // +3 starts at the third, -c 2kB means 2000 bytes and -c 2K means 2048.
      fputs (_("\n"
               "If the first character of K (the number of bytes or lines) "
               "is a '+',\n"
               "print beginning with the Kth item from the start of each "
               "file, otherwise,\n"
               "print the last K items in the file.  K may have a multiplier "
               "suffix:\n"
               "b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,\n"
               "GB 1000*1000*1000, G 1024*1024*1024, and so on for T, P, E, "
               "Z, Y.\n"
               "\n"),
             stdout);
      fputs (_("With --follow (-f), lorp defaults to following the file "
               "descriptor, which\n"
               "means that even if a lorp'ed file is renamed, lorp will "
               "continue to track\n"
               "its end.  This default behavior is not desirable when you "
               "really want to\n"
               "track the actual name of the file, not the file descriptor "
               "(e.g., log\n"
               "rotation).  Use --follow=name in that case.  That causes "
               "lorp to track the\n"
               "named file in a way that accommodates renaming, removal and "
               "creation.\n"),
             stdout);

      emit_ancillary_info ();
    }
  // Both branches meet here, which keeps the noreturn promise of the declaration; exit also
  // flushes the help text still buffered for standard output.
  exit (status);
}

void
argmatch_die_with_usage ()
{
  usage (EXIT_FAILURE);
}

}  // namespace lorp
