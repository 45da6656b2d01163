// The fault library itself: every interposer fails when told to, passes the
// call on otherwise, and every option selects the calls it says.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace lorp_test;
using namespace lorp_fault;

// One run of the probe, a child program that makes the listed calls in order and prints what each
// one gave. The rules go to the fault library, so the printed lines show what a caller of the
// interposed functions sees.
struct Case
{
  std::string rules;
  // A `$` stands for the descriptor that the latest opening step gave: `read:$` reads 3 after
  // `open 3`, and 100 after `dupfd 100`.
  std::vector<std::string> steps;
  // One line for each step: its name, the result, then the errno name or 0. Pointers are shown as
  // 1 or 0, so a failed malloc reads `malloc 0 ENOMEM`.
  std::string expected;
};

// Each run is a new process, so the call counts behind nth or from start afresh and the first file
// opened gets descriptor 3, as the expected lines assume.
Result
run_probe (const std::string &rules, const std::vector<std::string> &steps,
           const std::string &log = "")
{
  std::vector<std::string> argv{probe ()};
  argv.insert (argv.end (), steps.begin (), steps.end ());
  return run (argv, with_faults (rules, {}, log));
}

TEST (FaultLibrary, EachInterposerFailsAndPassesOn)
{
  Temp_dir dir;
  // 19 bytes against reads of 16: an undisturbed run gives 16, 3 and 0. With nth=2 the failed read
  // takes nothing from the file, so the third read still gets the 3.
  const std::string f = dir.write ("f", "0123456789abcdefXYZ");
  const std::string w = dir.file ("w");
  // A process sure to exist, so a failing kill step cannot be due to a missing target.
  const std::string pid = std::to_string (getpid ());
  // One name in a rule covers a family: open also fails open64 and openat, and fstat also fails
  // fstatat and statx but not stat by path. Without errno= the error is EIO, or ENOMEM for malloc.
  // clock_nanosleep returns the error number itself, hence the 22.
  const std::vector<Case> cases = {
    {"", {"open:" + f, "read:$", "read:$", "read:$"},
     "open 3 0\nread 16 0\nread 3 0\nread 0 0\n"},
    {"open:errno=EACCES", {"open:" + f, "open64:" + f, "openat:" + f},
     "open -1 EACCES\nopen64 -1 EACCES\nopenat -1 EACCES\n"},
    {"open:errno=EMFILE", {"openw:" + w}, "openw -1 EMFILE\n"},
    {"read:nth=2", {"open:" + f, "read:$", "read:$", "read:$"},
     "open 3 0\nread 16 0\nread -1 EIO\nread 3 0\n"},
    {"write:errno=ENOSPC", {"openw:" + w, "write:$"},
     "openw 3 0\nwrite -1 ENOSPC\n"},
    {"lseek:errno=ESPIPE", {"open:" + f, "lseek:$:end", "lseek64:$:end"},
     "open 3 0\nlseek -1 ESPIPE\nlseek64 -1 ESPIPE\n"},
    {"fstat", {"open:" + f, "fstat:$", "fstat64:$", "fstatat:$", "statx:$",
               "stat:" + f},
     "open 3 0\nfstat -1 EIO\nfstat64 -1 EIO\nfstatat -1 EIO\n"
     "statx -1 EIO\nstat 0 0\n"},
    // The descriptor goes away even when close reports a failure.
    {"close:nth=1", {"open:" + f, "close:$", "read:3"},
     "open 3 0\nclose -1 EIO\nread -1 EBADF\n"},
    {"fcntl:errno=EBADF", {"open:" + f, "getfl:$", "setfl:$"},
     "open 3 0\ngetfl -1 EBADF\nsetfl -1 EBADF\n"},
    {"nanosleep:errno=EINVAL", {"nanosleep", "clock_nanosleep"},
     "nanosleep -1 EINVAL\nclock_nanosleep 22 EINVAL\n"},
    {"kill:errno=ENOSYS", {"kill:" + pid}, "kill -1 ENOSYS\n"},
    {"malloc:size=123456", {"malloc:100", "malloc:123456"},
     "malloc 1 0\nmalloc 0 ENOMEM\n"},
    {"fwrite:errno=ENOSPC", {"fwrite"}, "fwrite 0 ENOSPC\n"},
    {"strerror", {"strerror:5"}, "strerror 0 0\n"},
    {"copy_file_range;sendfile;splice",
     {"open:" + f, "openw:" + w, "copy_file_range:3:4", "sendfile:4:3",
      "pipe", "splice:$:4"},
     "open 3 0\nopenw 4 0\ncopy_file_range -1 EIO\nsendfile -1 EIO\n"
     "pipe 5 0\nsplice -1 EIO\n"},
    {"", {"open:" + f, "openw:" + w, "copy_file_range:3:4", "sendfile:4:3",
          "pipe", "splice:$:4"},
     "open 3 0\nopenw 4 0\ncopy_file_range 4 0\nsendfile 4 0\n"
     "pipe 5 0\nsplice 4 0\n"},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.rules + " / " + c.steps.front ());
      Result r = run_probe (c.rules, c.steps);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out, c.expected);
      // A failed call is a result to print, not a failure of the probe, so the status stays 0 in
      // the cases with injected errors too.
      EXPECT_EQ (r.status, 0);
    }
}

TEST (FaultLibrary, OptionsSelectTheCalls)
{
  Temp_dir dir;
  // Five reads of 16 take 80 of the 100 bytes, so none is cut short by the end of the file.
  const std::string f = dir.write ("f", std::string (100, 'x'));
  const std::string g = dir.write ("g", std::string (100, 'y'));
  const std::vector<std::string> reads{"read:$", "read:$", "read:$", "read:$",
                                       "read:$"};
  auto after_open = [&] (const std::string &file) {
    std::vector<std::string> s{"open:" + file};
    s.insert (s.end (), reads.begin (), reads.end ());
    return s;
  };
  const std::string r16 = "read 16 0\n";
  const std::string rio = "read -1 EIO\n";
  // Counting starts at 1: from=2,count=2 fails reads 2 and 3, and from=1,every=2 fails reads 1, 3
  // and 5. With after=nanosleep the fstat before the sleep is not counted, so nth=1 hits the
  // second one. In the last case read 1 counts for both rules though the first rule failed it, so
  // the other rule's nth=2 is read 2.
  const std::vector<Case> cases = {
    {"read:from=3", after_open (f),
     "open 3 0\n" + r16 + r16 + rio + rio + rio},
    {"read:from=2,count=2", after_open (f),
     "open 3 0\n" + r16 + rio + rio + r16 + r16},
    {"read:from=1,every=2,errno=EINTR", after_open (f),
     "open 3 0\nread -1 EINTR\n" + r16 + "read -1 EINTR\n" + r16
       + "read -1 EINTR\n"},
    {"read:fd=4", {"open:" + f, "open:" + g, "read:3", "read:4", "read:3"},
     "open 3 0\nopen 4 0\n" + r16 + rio + r16},
    // A path selects its opens and the descriptors they gave, also after a
    // duplication, and no longer once closed.
    {"read:path=" + g, {"open:" + f, "open:" + g, "read:3", "read:4",
                        "dupfd:4", "read:$", "close:4", "open:" + f,
                        "read:4"},
     "open 3 0\nopen 4 0\n" + r16 + rio + "dupfd 100 0\n" + rio
       + "close 0 0\nopen 4 0\n" + r16},
    {"open:path=" + g, {"open:" + f, "open:" + g}, "open 3 0\nopen -1 EIO\n"},
    {"lseek:whence=SEEK_END", {"open:" + f, "lseek:$:cur", "lseek:$:end",
                               "lseek:$:set"},
     "open 3 0\nlseek 0 0\nlseek -1 EIO\nlseek 0 0\n"},
    {"fcntl:cmd=F_SETFL,errno=EPERM", {"open:" + f, "getfl:$", "setfl:$",
                                       "nonblocking:$"},
     "open 3 0\ngetfl 0 0\nsetfl -1 EPERM\nnonblocking 0 0\n"},
    {"fcntl:cmd=F_GETFL", {"open:" + f, "setfl:$", "nonblocking:$",
                           "getfl:$"},
     "open 3 0\nsetfl 0 0\nnonblocking 1 0\ngetfl -1 EIO\n"},
    {"malloc:minsize=5000", {"malloc:4999", "malloc:5000", "malloc:9000"},
     "malloc 1 0\nmalloc 0 ENOMEM\nmalloc 0 ENOMEM\n"},
    {"fstat:after=nanosleep,nth=1", {"open:" + f, "fstat:$", "nanosleep",
                                     "fstat:$", "fstat:$"},
     "open 3 0\nfstat 0 0\nnanosleep 0 0\nfstat -1 EIO\nfstat 0 0\n"},
    {"read:nth=1,errno=EAGAIN;read:nth=2", after_open (f),
     "open 3 0\nread -1 EAGAIN\n" + rio + r16 + r16 + r16},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.rules);
      Result r = run_probe (c.rules, c.steps);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out, c.expected);
      EXPECT_EQ (r.status, 0);
    }
}

TEST (FaultLibrary, LogRecordsCallsAndInjections)
{
  Temp_dir dir;
  const std::string f = dir.write ("f", "abc");
  const std::string log = dir.file ("log");
  Result r = run_probe ("read:nth=2", {"open:" + f, "read:$", "read:$"}, log);
  EXPECT_EQ (r.out, "open 3 0\nread 3 0\nread -1 EIO\n");
  EXPECT_TRUE (fault_fired (log));
  // The number after `#` counts the calls of that name, n is the size asked for, and an injected
  // failure is marked at the end of its line.
  const auto reads = log_lines (log, {"read#"});
  ASSERT_EQ (reads.size (), 2u);
  EXPECT_EQ (reads[0], "read#1 fd=3 n=16 -> 3");
  EXPECT_EQ (reads[1], "read#2 fd=3 n=16 -> -1 EIO injected");
  // The path is part of the filter so that other files opened by the process do not count.
  EXPECT_EQ (log_lines (log, {"open#", "path=" + f}).size (), 1u);

  const std::string quiet = dir.file ("quiet");
  // Only one read is made, so the rule for the fifth never applies: fault_fired must tell a rule
  // that was merely set from one that struck.
  run_probe ("read:nth=5", {"open:" + f, "read:$"}, quiet);
  EXPECT_FALSE (fault_fired (quiet));
}

TEST (FaultLibrary, BadRulesAreRefused)
{
  // In turn: an unknown call, an option without its value, an unknown errno name, an unknown
  // option and a period of zero.
  for (const std::string rules :
       {"bogus", "read:nth", "read:errno=ENOTANERROR", "read:colour=red",
        "read:every=0"})
    {
      SCOPED_TRACE (rules);
      // The step itself would succeed, so a rule that was silently ignored would show as status 0
      // instead of 125.
      Result r = run_probe (rules, {"malloc:1"});
      EXPECT_EQ (r.status, 125);
      EXPECT_NE (r.err.find ("lorp fault injection: bad"), std::string::npos);
    }
}

}  // namespace
