#include "src/driver/options.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <getopt.h>
#include <limits>

#include "config.hpp"
#include "lib/argmatch.hpp"
#include "lib/c_strtod.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/version_etc.hpp"
#include "lib/xstrtod.hpp"
#include "lib/xstrtol.hpp"
#include "src/driver/usage.hpp"
#include "src/settings.hpp"
#include "src/version.hpp"

namespace lorp {

namespace {

constexpr const char program_command_name[] = "lorp";

// Codes of the long-only options, outside the range of characters.
enum
{
  RETRY_OPTION = CHAR_MAX + 1,
  MAX_UNCHANGED_STATS_OPTION,
  PID_OPTION,
  PRESUME_INPUT_PIPE_OPTION,
  LONG_FOLLOW_OPTION,
  DISABLE_INOTIFY_OPTION,
  DEBUG_OPTION
};

constexpr int GETOPT_HELP_CHAR = CHAR_MIN - 2;
constexpr int GETOPT_VERSION_CHAR = CHAR_MIN - 3;

// The two names that begin with a hyphen are typed with three of them and
// kept out of the help text: they exist for testing.
const struct option long_options[] = {
  {"bytes", required_argument, nullptr, 'c'},
  {"debug", no_argument, nullptr, DEBUG_OPTION},
  {"follow", optional_argument, nullptr, LONG_FOLLOW_OPTION},
  {"lines", required_argument, nullptr, 'n'},
  {"max-unchanged-stats", required_argument, nullptr,
   MAX_UNCHANGED_STATS_OPTION},
  {"-disable-inotify", no_argument, nullptr, DISABLE_INOTIFY_OPTION},
  {"pid", required_argument, nullptr, PID_OPTION},
  {"-presume-input-pipe", no_argument, nullptr, PRESUME_INPUT_PIPE_OPTION},
  {"quiet", no_argument, nullptr, 'q'},
  {"retry", no_argument, nullptr, RETRY_OPTION},
  {"silent", no_argument, nullptr, 'q'},
  {"sleep-interval", required_argument, nullptr, 's'},
  {"verbose", no_argument, nullptr, 'v'},
  {"zero-terminated", no_argument, nullptr, 'z'},
  {"help", no_argument, nullptr, GETOPT_HELP_CHAR},
  {"version", no_argument, nullptr, GETOPT_VERSION_CHAR},
  {nullptr, 0, nullptr, 0},
};

const char *const follow_mode_string[] = {"descriptor", "name", nullptr};
const Follow_mode follow_mode_map[] = {Follow_descriptor, Follow_name};

void
parse_count (int c, const char *arg, std::uintmax_t *n_units)
{
  count_lines = (c == 'n');
  // The '+' stays for the number parser, which accepts it; a '-' means the
  // same as no sign, and a later count never clears from_start.
  if (*arg == '+')
    from_start = true;
  else if (*arg == '-')
    ++arg;

  if (xstrtoumax (arg, nullptr, 10, n_units, "bkKmMGTPEZY0") != LONGINT_OK)
    error (EXIT_FAILURE, 0, "%s: %s", arg,
           (c == 'n' ? _("invalid number of lines")
                     : _("invalid number of bytes")));
}

Follow_mode
parse_follow_mode (const char *arg)
{
  const std::ptrdiff_t i = __xargmatch_internal (
    "--follow", arg, follow_mode_string, follow_mode_map,
    sizeof *follow_mode_map, argmatch_die);
  // Only an exit routine that comes back gets here with no match.
  if (i < 0)
    exit (EXIT_FAILURE);
  return follow_mode_map[i];
}

void
parse_pid (const char *arg)
{
  unsigned long tmp_ulong;
  if (xstrtoul (arg, nullptr, 10, &tmp_ulong, "") != LONGINT_OK
      || std::numeric_limits<pid_t>::max () < tmp_ulong)
    error (EXIT_FAILURE, 0, _("%s: invalid PID"), arg);
  // 0 watches nothing; a process given twice is watched once.
  const pid_t p = static_cast<pid_t> (tmp_ulong);
  if (p != 0 && std::find (pid.begin (), pid.end (), p) == pid.end ())
    pid.push_back (p);
}

double
parse_sleep_interval (const char *arg)
{
  double s;
  // The negated test also refuses a NaN.
  if (!(xstrtod (arg, nullptr, &s, c_strtod) && 0 <= s))
    error (EXIT_FAILURE, 0, _("%s: invalid number of seconds"), arg);
  return s;
}

// Settings that mean nothing in the mode chosen are switched off or merely
// reported, once every option is known.
void
warn_about_ineffective_settings ()
{
  if (reopen_inaccessible_files)
    {
      if (!forever)
        {
          reopen_inaccessible_files = false;
          error (0, 0, _("warning: --retry ignored; --retry is useful"
                         " only when following"));
        }
      else if (follow_mode == Follow_descriptor)
        error (0, 0, _("warning: --retry only effective for the initial"
                       " open"));
    }

  // However many processes were given: one warning.  Whether the system
  // can test for a process at all, one of them tells.
  if (!pid.empty () && !forever)
    error (0, 0,
           _("warning: PID ignored; --pid=PID is useful only when following"));
  else if (!pid.empty () && kill (pid.front (), 0) != 0 && errno == ENOSYS)
    {
      error (0, 0, _("warning: --pid=PID is not supported on this system"));
      pid.clear ();
    }
}

}  // namespace

void
parse_options (int argc, char **argv, std::uintmax_t *n_units,
               enum header_mode *header_mode, double *sleep_interval)
{
  // A bad --follow keyword ends with the --help hint, which only the
  // program can print.
  argmatch_die = argmatch_die_with_usage;

  int c;
  while ((c = getopt_long (argc, argv, "c:n:fFqs:vz0123456789", long_options,
                           nullptr))
         != -1)
    {
      switch (c)
        {
        case 'F':
          forever = true;
          follow_mode = Follow_name;
          reopen_inaccessible_files = true;
          break;

        case 'c':
        case 'n':
          parse_count (c, optarg, n_units);
          break;

        case 'f':
        case LONG_FOLLOW_OPTION:
          forever = true;
          if (optarg == nullptr)
            follow_mode = Follow_descriptor;
          else
            follow_mode = parse_follow_mode (optarg);
          break;

        case RETRY_OPTION:
          reopen_inaccessible_files = true;
          break;

        case MAX_UNCHANGED_STATS_OPTION:
          if (xstrtoumax (optarg, nullptr, 10,
                          &max_n_unchanged_stats_between_opens, "")
              != LONGINT_OK)
            error (EXIT_FAILURE, 0,
                   _("%s: invalid maximum number of unchanged stats between "
                     "opens"),
                   optarg);
          break;

        case DEBUG_OPTION:
          debug = true;
          break;

        case DISABLE_INOTIFY_OPTION:
          disable_inotify = true;
          break;

        case PID_OPTION:
          parse_pid (optarg);
          break;

        case PRESUME_INPUT_PIPE_OPTION:
          presume_input_pipe = true;
          break;

        case 'q':
          *header_mode = never;
          break;

        case 's':
          *sleep_interval = parse_sleep_interval (optarg);
          break;

        case 'v':
          *header_mode = always;
          break;

        case 'z':
          line_delimiter = '\0';
          break;

        case GETOPT_HELP_CHAR:
          usage (EXIT_SUCCESS);

        case GETOPT_VERSION_CHAR:
          version_etc (stdout, program_command_name, PACKAGE_NAME, Version,
                       LORP_AUTHOR_1, LORP_AUTHOR_2, LORP_AUTHOR_3,
                       LORP_AUTHOR_4, static_cast<const char *> (nullptr));
          exit (EXIT_SUCCESS);

        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          error (EXIT_FAILURE, 0, _("option used in invalid context -- %c"),
                 c);
          break;

        default:
          usage (EXIT_FAILURE);
        }
    }

  warn_about_ineffective_settings ();
}

}  // namespace lorp
