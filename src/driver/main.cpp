// lorp: write the last part of each file operand, or of standard input, and
// optionally keep following the files as they grow.

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "config.hpp"
#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/progname.hpp"
#include "lib/quotearg.hpp"
#include "lib/xalloc_die.hpp"
#include "lib/xmalloc.hpp"
#include "src/driver/obsolete.hpp"
#include "src/driver/options.hpp"
#include "src/file_spec.hpp"
#include "src/follow/forever.hpp"
#include "src/output/output.hpp"
#include "src/settings.hpp"

using namespace lorp;

namespace {

// Each followed file holds a descriptor for the whole run, so the soft
// limit, often far below the hard one, would refuse the later operands.
// Nothing here uses select, so descriptor numbers beyond its range are
// safe.  Where the limit cannot be raised, the run goes on within it.
void
raise_descriptor_limit ()
{
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max)
    {
      rl.rlim_cur = rl.rlim_max;
      setrlimit (RLIMIT_NOFILE, &rl);
    }
}

}  // namespace

int
main (int argc, char **argv)
{
  enum header_mode header_mode = multiple_files;
  bool ok = true;
  std::uintmax_t n_units = 10;
  double sleep_interval = 1.0;
  static char dash[] = "-";
  static char *dummy_stdin[] = {dash};

  set_program_name (argv[0]);
  // Only what the run depends on comes from the environment: character
  // classes and encoding (quoting, number parsing) and the messages.  Each
  // further category costs start-up time without changing any output.
  setlocale (LC_CTYPE, "");
  setlocale (LC_MESSAGES, "");
  bindtextdomain (PACKAGE, LOCALEDIR);
  textdomain (PACKAGE);
  atexit (close_stdout);
  // A standard container that runs out of memory ends like xmalloc does.
  std::set_new_handler (xalloc_die);

  reset_settings ();

  if (parse_obsolete_option (argc, argv, &n_units))
    {
      argc--;
      argv++;
    }

  parse_options (argc, argv, &n_units, &header_mode, &sleep_interval);

  // From here on n_units counts the items to skip in from-start mode.
  if (from_start && n_units != 0)
    n_units--;

  std::size_t n_files;
  char **file;
  if (optind < argc)
    {
      n_files = argc - optind;
      file = argv + optind;
    }
  else
    {
      n_files = 1;
      file = dummy_stdin;
    }

  bool found_hyphen = false;
  for (std::size_t i = 0; i < n_files; i++)
    if (is_stdin (file[i]))
      found_hyphen = true;

  if (found_hyphen && follow_mode == Follow_name)
    error (EXIT_FAILURE, 0, _("cannot follow %s by name"), quote ("-"));

  if (forever && found_hyphen && isatty (STDIN_FILENO))
    error (0, 0, _("warning: following standard input indefinitely is ineffective"));

  if (n_units == 0 && !forever && !from_start)
    exit (EXIT_SUCCESS);

  if (forever)
    {
      raise_descriptor_limit ();
      reserve_follow_descriptors (sleep_interval);
    }

  // The records live until the process ends.
  File_spec *F = static_cast<File_spec *> (xnmalloc (n_files, sizeof *F));
  for (std::size_t i = 0; i < n_files; i++)
    {
      new (&F[i]) File_spec ();
      F[i].name = file[i];
    }

  print_headers = (header_mode == always
                   || (header_mode == multiple_files && n_files > 1));

  for (std::size_t i = 0; i < n_files; i++)
    {
      if (forever && i + 1 == n_files)
        make_room_for_the_last_file (F, i);
      ok &= lorp_file (&F[i], n_units);
    }

  if (forever && ignore_fifo_and_pipe (F, n_files) != 0)
    lorp_forever (F, n_files, sleep_interval);

  if (have_read_stdin && close (STDIN_FILENO) < 0)
    error (EXIT_FAILURE, errno, "-");

  // exit rather than return: the records stay reachable from this frame
  // until the process ends, as they are meant to.
  exit (ok ? EXIT_SUCCESS : EXIT_FAILURE);
}
