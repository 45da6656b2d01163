// Files that lie about their size: the pseudo-files of /proc report 0 bytes
// (and may refuse a seek to their end), those of /sys a page that they do
// not fill.  The last lines and bytes are those of what they really hold,
// and following them shows nothing that did not happen.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/follow.hpp"
#include "tests/support/model.hpp"
#include "tests/support/process.hpp"

namespace {

using namespace lorp_test;
using std::string;

// The files, whose content does not change between two reads.
const std::vector<string> pseudo_files
  = {"/proc/version", "/proc/sys/kernel/ostype", "/sys/class/net/lo/address"};

// What the file holds, read to its end; nullopt when it cannot be read.
std::optional<string>
contents (const string &path)
{
  const int fd = open (path.c_str (), O_RDONLY);
  if (fd < 0)
    return std::nullopt;
  string s;
  char buf[4096];
  ssize_t n;
  while ((n = read (fd, buf, sizeof buf)) > 0)
    s.append (buf, n);
  close (fd);
  if (n < 0 || s.empty ())
    return std::nullopt;
  return s;
}

TEST (PseudoFile, LastLinesAndBytesAreThoseOfWhatTheFileHolds)
{
  struct Case
  {
    std::vector<string> args;
    bool lines;
    std::uintmax_t k;
  };
  const std::vector<Case> cases = {
    {{"-c", "5"}, false, 5},
    {{"-c", "30"}, false, 30},
    {{"-c", "1"}, false, 1},
    {{"-c", "100000"}, false, 100000},
    {{"-c", "18446744073709551615"}, false, UINTMAX_MAX},
    {{"-n", "1"}, true, 1},
    {{"-n", "2"}, true, 2},
    {{"-n", "100000"}, true, 100000},
  };
  int tried = 0;
  for (const string &path : pseudo_files)
    {
      const std::optional<string> data = contents (path);
      if (!data)
        continue;
      tried++;
      for (const Case &c : cases)
        {
          std::vector<string> args = c.args;
          args.push_back (path);
          SCOPED_TRACE (c.args[0] + " " + c.args[1] + " " + path);
          const Result r = run_lorp (args);
          EXPECT_EQ (r.out, c.lines ? last_lines (*data, c.k)
                                    : last_bytes (*data, c.k));
          EXPECT_EQ (r.err, "");
          EXPECT_EQ (r.status, 0);
        }
    }
  if (tried == 0)
    GTEST_SKIP () << "none of the pseudo-files can be read here";
}

// Followed beside a log that grows: no "file truncated", and no header of
// the pseudo-file between the log's lines, as a size that never matches
// would give.
TEST (Follow, PseudoFileIsNeitherTruncatedNorChanged)
{
  int tried = 0;
  for (const string &path : pseudo_files)
    {
      const std::optional<string> data = contents (path);
      if (!data)
        continue;
      tried++;
      for (const std::vector<string> &count :
           {std::vector<string>{"-c", "5"}, std::vector<string>{"-n", "1"},
            std::vector<string>{"-c", "10000"}})
        {
          SCOPED_TRACE (count[0] + " " + count[1] + " " + path);
          Temp_dir d;
          const string log = d.write ("log", "first\n");
          std::vector<string> args = {"-f", "-s", "0.05"};
          args.insert (args.end (), count.begin (), count.end ());
          args.push_back (path);
          args.push_back (log);
          auto c = start_lorp (args);
          const std::uintmax_t k = std::stoull (count[1]);
          auto last = [&] (const string &s) {
            return count[0] == "-n" ? last_lines (s, k) : last_bytes (s, k);
          };
          string want = "==> " + path + " <==\n" + last (*data) + "\n==> "
                        + log + " <==\n" + last ("first\n");
          ASSERT_TRUE (out_becomes (*c, want));
          // Two rounds: a whole pass ran after the first one began.
          marker (*c, log, want, "second\n");
          marker (*c, log, want, "third\n");
          EXPECT_EQ (err_now (*c), "");
          c->kill_and_reap ();
        }
    }
  if (tried == 0)
    GTEST_SKIP () << "none of the pseudo-files can be read here";
}

}  // namespace
