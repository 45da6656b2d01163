// Files that the kernel's change reports do not cover, beside files that
// they do: a remote file system (faked by the fault library, which makes
// statfs say NFS and gives watches there that never report), and watches
// refused.  Such files are looked at in passes, so their growth is still
// shown; growth of a local file comes with its report.  --debug tells
// each file's way and the reason it is polled.
#include "tests/fault/fault.hpp"
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lorp_test;
using lorp_fault::log_lines;
using lorp_fault::sleeps;
using lorp_fault::wait_for_sleeps;
using lorp_fault::with_faults;

// A directory remote/ in d, for the rule that makes it look remote, and
// its file log, which holds the line r0.
struct Remote_log
{
  std::string dir;
  std::string log;
};

Remote_log
remote_log (const Temp_dir &d)
{
  const std::string r = d.file ("remote");
  EXPECT_EQ (mkdir (r.c_str (), 0755), 0);
  return { r, d.write ("remote/log", "r0\n") };
}

TEST (PolledFiles, GrowthOfFilesThatNoReportCoversIsShown)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  struct Case
  {
    const char *what;
    // The rule, for the remote directory R and its file F.
    std::string (*rule) (const std::string &r, const std::string &f);
    // A line of the log that shows the rule at work.
    const char *in_log;
    // Why the event mode polls the remote file, -f and -F (empty: it does
    // not); the local one follows reports unless the event mode is given
    // up (shown by the same reason for both).
    std::string why_f;
    std::string why_F;
    bool given_up;
  };
  const std::string no_watch = "no watch could be set: ";
  const std::string unreported
      = "a file system that does not report changes (NFS)";
  const std::vector<Case> cases = {
    { "a remote file system",
      [] (const std::string &r, const std::string &) {
        return "remote:path=" + r;
      },
      " NFS", unreported, unreported, false },
    { "the file's watch refused",
      [] (const std::string &, const std::string &f) {
        return "inotify_add_watch:path=" + f + ",errno=EACCES";
      },
      "EACCES injected", no_watch + sys (EACCES), no_watch + sys (EACCES),
      false },
    // Following by descriptor does not watch the directory.
    { "the directory's watch refused",
      [] (const std::string &r, const std::string &) {
        return "inotify_add_watch:path=" + r + ",errno=EACCES";
      },
      "EACCES injected", "",
      "a directory of its name could not be watched: " + sys (EACCES), false },
    { "no watch left",
      [] (const std::string &, const std::string &f) {
        return "inotify_add_watch:path=" + f + ",errno=ENOSPC";
      },
      "ENOSPC injected", no_watch + sys (ENOSPC), no_watch + sys (ENOSPC),
      true },
  };
  for (const char *mode : {"-f", "-F"})
    for (const Case &k : cases)
      {
        SCOPED_TRACE (std::string (mode) + " " + k.what);
        Temp_dir d;
        const std::string local = d.write ("local", "l0\n");
        const std::string r = d.file ("remote");
        ASSERT_EQ (mkdir (r.c_str (), 0755), 0);
        const std::string far = d.write ("remote/log", "r0\n");
        const std::string log = d.file ("calls");
        auto c = start_lorp ({ mode, "--debug", "-s", "0.1", local, far },
                             with_faults (k.rule (r, far), {}, log));
        std::string out
            = header (local, true) + "l0\n" + header (far, false) + "r0\n";
        ASSERT_TRUE (out_becomes (*c, out));
        // The polling mode makes no watch to refuse or fake.
        const bool polls = polling_mode ();
        // Polling every file, the run has one reason for all.
        std::string why = mode == std::string ("-f") ? k.why_f : k.why_F;
        EXPECT_EQ (log_lines (log, { k.in_log }).empty (),
                   polls || why.empty ());
        if (polls)
          why = built_with_events () ? "polling was asked for"
                                     : "this build has no change reports";
        const auto told = [] (const std::string &name, const std::string &w) {
          return w.empty () ? diag (
                     q (name) + ": following with the kernel's change reports")
                            : diag (q (name) + ": polling every 0.1 s: " + w);
        };
        const std::string err
            = told (local, k.given_up || polls ? why : "") + told (far, why);
        ASSERT_TRUE (err_becomes (*c, err));
        for (int round = 1; round <= 2; round++)
          {
            const std::string n = std::to_string (round);
            append_file (local, "l" + n + "\n");
            out += header (local, false) + "l" + n + "\n";
            ASSERT_TRUE (out_becomes (*c, out));
            append_file (far, "r" + n + "\n");
            out += header (far, false) + "r" + n + "\n";
            ASSERT_TRUE (out_becomes (*c, out));
          }
        c->kill_and_reap ();
        EXPECT_EQ (c->err (), err);
      }
}

// The causes of polling that come of one file's own state rather than of
// its watches: each told with --debug as the event mode starts polling the
// file, and told again once reports cover it.
TEST (PolledFiles, EachFilesOwnCauseIsTold)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  if (polling_mode ())
    GTEST_SKIP () << "the event mode's own causes of polling";
  Temp_dir d;
  const std::string local = d.write ("local", "l0\n");
  const std::string far = d.write ("far", "r0\n");
  const std::string events = ": following with the kernel's change reports";
  const std::string polled = ": polling every 0.1 s: ";
  struct Case
  {
    const char *what;
    std::vector<std::string> args;
    std::string rule;
    std::string err;
    std::string out;
  };
  const std::vector<Case> cases = {
    // Refused once: the passes open it, and from then on its reports
    // cover it.
    { "a file that could not be opened",
      { "-F", local, far },
      "open:path=" + far + ",errno=EACCES,nth=1",
      diag ("cannot open " + q (far) + " for reading: " + sys (EACCES))
          + diag (q (local) + events)
          + diag (q (far) + polled
                  + "its file could not be read: " + sys (EACCES))
          + diag (q (far) + " has become accessible")
          + diag (q (far) + events),
      "l0\nr0\n" },
    // It waits for input in the poll set, which finds it ready at once
    // with nothing to read: from then on it is polled.
    { "a character device",
      { "-f", local, "/dev/null" },
      "",
      diag (q (local) + events)
          + diag (q ("/dev/null") + ": waiting until it has input to read")
          + diag (q ("/dev/null") + polled
                  + "a character device or socket that was ready with "
                    "nothing to read"),
      "l0\n" },
  };
  for (const Case &k : cases)
    {
      SCOPED_TRACE (k.what);
      write_file (local, "l0\n");
      std::vector<std::string> args = { "--debug", "-s", "0.1", "-q" };
      args.insert (args.end (), k.args.begin (), k.args.end ());
      auto c = start_lorp (args, with_faults (k.rule));
      ASSERT_TRUE (err_becomes (*c, k.err));
      std::string out = k.out;
      ASSERT_TRUE (out_becomes (*c, out));
      ASSERT_NO_FATAL_FAILURE (marker (*c, local, out, "l1\n"));
      c->kill_and_reap ();
      EXPECT_EQ (c->err (), k.err);
    }
}

// A file on a remote file system, followed by name: a rotation of its
// name, and a new directory in place of its own, are found by the pass's
// look at the name within an interval, though no report ever comes from
// there.
TEST (PolledFiles, RemoteNameIsFollowedAcrossRotationAndANewDirectory)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const auto [r, far] = remote_log (d);
  auto c = start_lorp ({ "-F", "-s", "0.1", far },
                       with_faults ("remote:path=" + r));
  std::string out = "r0\n";
  ASSERT_TRUE (out_becomes (*c, out));
  const std::string replaced
      = diag (q (far) + " has been replaced;  following end of new file");
  std::string err;
  // Renamed and made again (logrotate's create).
  ASSERT_EQ (rename (far.c_str (), (far + ".1").c_str ()), 0);
  write_file (far, "r1\n");
  out += "r1\n";
  err += replaced;
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_TRUE (err_becomes (*c, err));
  // The directory itself renamed, and another made in its place.
  ASSERT_EQ (rename (r.c_str (), (r + ".old").c_str ()), 0);
  ASSERT_EQ (mkdir (r.c_str (), 0755), 0);
  write_file (far, "r2\n");
  out += "r2\n";
  err += replaced;
  ASSERT_TRUE (out_becomes (*c, out));
  ASSERT_TRUE (err_becomes (*c, err));
  append_file (far, "r3\n");
  out += "r3\n";
  ASSERT_TRUE (out_becomes (*c, out));
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), err);
}

// A remote file that passes found quiet for a while is still seen to be
// cut and to grow again, by descriptor and by name; followed by
// descriptor, one that was renamed away is still read.
TEST (PolledFiles, AQuietRemoteFileIsStillSeenToChange)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  for (const char *mode : {"-f", "-F"})
    {
      SCOPED_TRACE (mode);
      Temp_dir d;
      const auto [r, far] = remote_log (d);
      auto c = start_lorp ({ mode, "-s", "0.05", far },
                           with_faults ("remote:path=" + r));
      std::string out = "r0\n";
      ASSERT_TRUE (out_becomes (*c, out));
      // Some passes find it unchanged first.
      usleep (300000);
      ASSERT_EQ (truncate (far.c_str (), 0), 0);
      const std::string err = diag (far + ": file truncated");
      ASSERT_TRUE (err_becomes (*c, err));
      append_file (far, "t1\n");
      out += "t1\n";
      ASSERT_TRUE (out_becomes (*c, out));
      usleep (300000);
      append_file (far, "t2\n");
      out += "t2\n";
      ASSERT_TRUE (out_becomes (*c, out));
      if (mode == std::string ("-f"))
        {
          usleep (300000);
          ASSERT_EQ (rename (far.c_str (), (far + ".1").c_str ()), 0);
          append_file (far + ".1", "t3\n");
          out += "t3\n";
          ASSERT_TRUE (out_becomes (*c, out));
        }
      c->kill_and_reap ();
      EXPECT_EQ (c->out (), out);
      EXPECT_EQ (c->err (), err);
    }
}

// A remote name that passes find quiet is still opened again after every
// five of them (--max-unchanged-stats), as its turns would: neither never
// nor at every pass.
TEST (PolledFiles, AQuietRemoteNameIsOpenedAgainAfterFiveQuietPasses)
{
  SKIP_WHERE_REPORTS_ARRIVE_GARBLED ();
  Temp_dir d;
  const auto [r, far] = remote_log (d);
  const std::string log = d.file ("calls");
  auto c = start_lorp ({ "-F", "-s", "0.05", far },
                       with_faults ("remote:path=" + r, {}, log));
  ASSERT_TRUE (out_becomes (*c, "r0\n"));
  ASSERT_TRUE (wait_for_sleeps (*c, log, 30));
  c->kill_and_reap ();
  const std::size_t opens = log_lines (log, { "open#", far + " " }).size ();
  const std::size_t pauses = sleeps (log).size ();
  // The first open, then one for every six passes.
  EXPECT_GE (opens, 1 + pauses / 6 - 1) << pauses << " pauses";
  EXPECT_LE (opens, 1 + pauses / 6 + 1) << pauses << " pauses";
  EXPECT_EQ (c->out (), "r0\n");
  EXPECT_EQ (c->err (), "");
}

}  // namespace
