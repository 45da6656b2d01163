// Files that the kernel's change reports do not cover, beside files that
// they do: a remote file system (faked by the fault library, which makes
// statfs say NFS and gives watches there that never report), and watches
// refused.  Such files are looked at in passes, so their growth is still
// shown; growth of a local file comes with its report.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/fault/fault.hpp"
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using lorp_fault::log_lines;
using lorp_fault::with_faults;

TEST (PolledFiles, GrowthOfFilesThatNoReportCoversIsShown)
{
  struct Case
  {
    const char *what;
    // The rule, for the remote directory R and its file F.
    std::string (*rule) (const std::string &r, const std::string &f);
    // A line of the log that shows the rule at work.
    const char *in_log;
  };
  const std::vector<Case> cases = {
    {"a remote file system",
     [] (const std::string &r, const std::string &) {
       return "remote:path=" + r;
     },
     " NFS"},
    {"the file's watch refused",
     [] (const std::string &, const std::string &f) {
       return "inotify_add_watch:path=" + f + ",errno=EACCES";
     },
     "EACCES injected"},
    {"no watch left",
     [] (const std::string &, const std::string &f) {
       return "inotify_add_watch:path=" + f + ",errno=ENOSPC";
     },
     "ENOSPC injected"},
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
        auto c = start_lorp ({mode, "-s", "0.1", local, far},
                             with_faults (k.rule (r, far), {}, log));
        std::string out
            = header (local, true) + "l0\n" + header (far, false) + "r0\n";
        ASSERT_TRUE (out_becomes (*c, out));
        // The polling mode makes no watch to refuse or fake.
        EXPECT_EQ (log_lines (log, {k.in_log}).empty (), polling_mode ());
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
        EXPECT_EQ (err_now (*c), "");
        c->kill_and_reap ();
      }
}

}  // namespace
