/*
 * Keeps how the whole run is followed and what was last told of each record, and prints a debug
 * line when the two part. The state lives in variables shared by the functions here, so
 * start_telling has to come first: it sizes the per-record list and readies the slot for a
 * failure. A failure passes through two steps: note_events_given_up stores its reason, then
 * events_given_up moves it into the run's state, where run_method reads it. Printing is separate:
 * tell_method takes its method and reason from the caller, not from that state.
 */
#include "src/follow/follow_method.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "src/settings.hpp"

namespace lorp {

namespace {

// What a line says of a record; the same again is not told.
struct Told
{
  // False until the first line, so that line is printed even when it matches the defaults below.
  bool told = false;
  Follow_method method = Follow_method::change_reports;
  Poll_reason reason = Poll_reason::none;
  int errnum = 0;
  // A copy of its own, so later comparisons do not need the caller's string to last.
  std::string fs_name;

  bool
  same (Follow_method m, const Poll_why &why) const
  {
    // A null name compares as empty, the form in which tell_method stores it.
    return told && method == m && reason == why.reason && errnum == why.errnum
           && fs_name == (why.fs_name ? why.fs_name : "");
  }
};

struct Run
{
  Follow_method method = Follow_method::change_reports;
  Poll_reason reason = Poll_reason::none;
  int errnum = 0;
};

// In seconds, for the text of the polling line only; nothing here waits by it.
double polling_interval;
Run run;
// The first failure that gave the event mode up, until it is taken.
Run given_up;
std::vector<Told> told;

// The text after "polling every N s: ", without the system's error text,
// which error () adds.
std::string
reason_text (Poll_reason reason, const char *fs_name)
{
  switch (reason)
    {
    // Leaves the switch for the empty text, so the polling line then ends after its colon.
    case Poll_reason::none:
      break;
    case Poll_reason::asked:
      return _("polling was asked for");
    case Poll_reason::not_built:
      return _("this build has no change reports");
    case Poll_reason::zero_interval:
      return _("the interval is zero");
    case Poll_reason::no_reports:
      return _("the kernel's change reports cannot be had");
    case Poll_reason::no_watch:
      return _("no watch could be set");
    case Poll_reason::reports_failed:
      return _("the change reports could not be read");
    case Poll_reason::wait_failed:
      return _("the wait for change reports failed");
    case Poll_reason::clock_failed:
      return _("the monotonic clock could not be read");
    case Poll_reason::unreported_fs:
      {
        // A longer translation or name is cut to 159 characters; the return copies the buffer into
        // a string before it goes out of scope.
        char buf[160];
        std::snprintf (buf, sizeof buf,
                       _ ("a file system that does not report changes (%s)"),
                       fs_name ? fs_name : "?");
        return buf;
      }
    case Poll_reason::no_directory_watch:
      return _ ("a directory of its name could not be watched");
    case Poll_reason::link_unresolved:
      return _ ("a symbolic link in its name leads to no directory");
    case Poll_reason::closed:
      return _ ("its file could not be read");
    case Poll_reason::device:
      return _ ("a character device or socket that was ready with nothing "
                "to read");
    }
  return "";
}

void
print_method (const char *name, Follow_method method, Poll_reason reason,
              int errnum, const char *fs_name)
{
  switch (method)
    {
    case Follow_method::change_reports:
      error (0, 0, _("%s: following with the kernel's change reports"),
             quote (name));
      break;
    case Follow_method::blocking_reads:
      error (0, 0, _("%s: reading with blocking reads"), quote (name));
      break;
    case Follow_method::input_wait:
      error (0, 0, _ ("%s: waiting until it has input to read"), quote (name));
      break;
    case Follow_method::polling:
      {
        // LC_NUMERIC is left alone, so the interval shows a period, as -s
        // reads it.
        char seconds[32];
        // Six significant digits at most, without trailing zeros: 1.0 shows as 1, and 0.25 as
        // 0.25.
        std::snprintf (seconds, sizeof seconds, "%g", polling_interval);
        error (0, errnum, _("%s: polling every %s s: %s"), quote (name),
               seconds, reason_text (reason, fs_name).c_str ());
      }
      break;
    }
}

}  // namespace

void
start_telling (std::size_t n_files, double interval)
{
  polling_interval = interval;
  run = {};
  // Reason none marks the slot as free; the method is polling already, so events_given_up can take
  // the slot even when no failure was noted.
  given_up = { Follow_method::polling, Poll_reason::none, 0 };
  // A run without --debug keeps nothing per record.
  const std::size_t n = debug ? n_files : 0;
  told.assign (n, {});
}

void
follow_all_by (Follow_method method, Poll_reason reason, int errnum)
{
  run = { method, reason, errnum };
}

Follow_method
run_method (Poll_reason *reason, int *errnum)
{
  *reason = run.reason;
  *errnum = run.errnum;
  return run.method;
}

void
note_events_given_up (Poll_reason reason, int errnum)
{
  if (given_up.reason == Poll_reason::none)
    given_up = { Follow_method::polling, reason, errnum };
}

void
events_given_up ()
{
  run = given_up;
  if (run.reason == Poll_reason::none)
    run.reason = Poll_reason::no_reports;
  // Cleared only after the copy above, so that a later failure can be noted afresh.
  given_up = { Follow_method::polling, Poll_reason::none, 0 };
}

std::size_t
told_records ()
{
  return told.size ();
}

void
tell_method (std::size_t i, const char *name, Follow_method method,
             Poll_why why)
{
  // The bounds check has to precede the look at told[i], since the list is empty when
  // start_telling ran without debug.
  if (!debug || i >= told.size () || told[i].same (method, why))
    return;
  // Only the latest state is kept: change reports, then polling, then change reports again gives
  // three lines, while polling twice for the same reason gives one.
  told[i] = { true, method, why.reason, why.errnum,
              why.fs_name ? why.fs_name : "" };
  print_method (name, method, why.reason, why.errnum, why.fs_name);
}

}  // namespace lorp
