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
  bool told = false;
  Follow_method method = Follow_method::change_reports;
  Poll_reason reason = Poll_reason::none;
  int errnum = 0;
  std::string fs_name;

  bool
  same (Follow_method m, Poll_reason r, int e, const char *fs) const
  {
    return told && method == m && reason == r && errnum == e
           && fs_name == (fs ? fs : "");
  }
};

struct Run
{
  Follow_method method = Follow_method::change_reports;
  Poll_reason reason = Poll_reason::none;
  int errnum = 0;
};

double polling_interval;
Run run;
// The first failure that gave the event mode up, until it is taken.
Run given_up;
std::vector<Told> told;
std::vector<int> refusals;

// The text after "polling every N s: ", without the system's error text,
// which error () adds.
std::string
reason_text (Poll_reason reason, const char *fs_name)
{
  switch (reason)
    {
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
    case Poll_reason::remote_file_system:
      {
        char buf[128];
        std::snprintf (buf, sizeof buf,
                       _("its file system (%s) does not report changes"),
                       fs_name ? fs_name : "?");
        return buf;
      }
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
    case Follow_method::polling:
      {
        // LC_NUMERIC is left alone, so the interval shows a period, as -s
        // reads it.
        char seconds[32];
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
  given_up = { Follow_method::polling, Poll_reason::none, 0 };
  // A run without --debug keeps nothing per record.
  const std::size_t n = debug ? n_files : 0;
  told.assign (n, {});
  refusals.assign (n, 0);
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
  given_up = { Follow_method::polling, Poll_reason::none, 0 };
}

std::size_t
told_records ()
{
  return told.size ();
}

void
note_file_watch (std::size_t i, int errnum)
{
  if (i < refusals.size ())
    refusals[i] = errnum;
}

int
file_watch_refusal (std::size_t i)
{
  return i < refusals.size () ? refusals[i] : 0;
}

void
tell_method (std::size_t i, const char *name, Follow_method method,
             Poll_reason reason, int errnum, const char *fs_name)
{
  if (!debug || i >= told.size ()
      || told[i].same (method, reason, errnum, fs_name))
    return;
  told[i] = { true, method, reason, errnum, fs_name ? fs_name : "" };
  print_method (name, method, reason, errnum, fs_name);
}

}  // namespace lorp
