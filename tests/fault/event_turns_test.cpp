// What the event mode of following looks at, read from the call log: an
// event gives a turn to the records it names and to no other, that turn
// costs one read and no status query while the file grows, a burst of writes takes a few
// rounds while a lone write is served at once, a full pass comes once per
// interval, and a queue overflow brings one at once.  With
// an interval of 30 s, no full pass but the first falls inside a test.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/fault/fault.hpp"
#include "tests/support/emulation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using namespace std::chrono_literals;
using lorp_fault::with_faults;

const std::string long_interval = "30";

class EventTurns : public Event_test
{
protected:
  EventTurns ()
      : Event_test ("only the event mode has turns between passes",
                    Reports::intact)
  {
  }

  // lorp on n_files files of one line each, the call log on; out is what
  // it shows first.
  std::unique_ptr<Child>
  follow_many ()
  {
    std::vector<std::string> args = {"-q", "-f", "-s", long_interval};
    for (int i = 0; i < n_files; i++)
      {
        names.push_back (d.write ("f" + std::to_string (i), "x\n"));
        args.push_back (names.back ());
        out += "x\n";
      }
    return start_lorp (args, with_faults ("", {}, log));
  }

  static constexpr int n_files = 100;
  // The file that grows among them.
  static constexpr int busy = 57;
  Temp_dir d;
  const std::string log = d.file ("log");
  std::vector<std::string> names;
  std::string out;
};

// The descriptor that the log shows the open of path returning, or -1.
int
opened_fd (const std::string &log, const std::string &path)
{
  for (const std::string &line :
       lorp_fault::log_lines (log, {"open#", "path=" + path + " "}))
    {
      const std::size_t arrow = line.rfind ("-> ");
      if (arrow != std::string::npos)
        return std::stoi (line.substr (arrow + 3));
    }
  return -1;
}

// The log's lines after the follow loop began (its first step that the
// log shows is the first watch: the inotify instance is opened before the
// initial output).
std::vector<std::string>
lines_while_following (const std::string &log)
{
  std::vector<std::string> lines;
  std::FILE *in = std::fopen (log.c_str (), "r");
  if (!in)
    return lines;
  bool following = false;
  char buf[2048];
  while (std::fgets (buf, sizeof buf, in))
    {
      const std::string line = buf;
      following |= line.rfind ("inotify_add_watch#", 0) == 0;
      if (following)
        lines.push_back (line);
    }
  std::fclose (in);
  return lines;
}

bool
is_call_on (const std::string &line, const std::string &kind, int fd)
{
  return line.rfind (kind + "#", 0) == 0
         && line.find (" fd=" + std::to_string (fd) + " ")
                != std::string::npos;
}

// The calls of a kind ("fstat", "read") on descriptor fd while following.
std::size_t
calls_while_following (const std::string &log, const std::string &kind,
                       int fd)
{
  std::size_t n = 0;
  for (const std::string &line : lines_while_following (log))
    n += is_call_on (line, kind, fd);
  return n;
}

std::size_t
queries_while_following (const std::string &log, int fd)
{
  return calls_while_following (log, "fstat", fd);
}

// A pause of the log that lets reports gather while a file is busy: one
// of a millisecond at most (the loop's own pauses run up to the interval,
// 30 s here).
bool
is_hold_off (const std::string &line)
{
  const std::size_t at = line.find (" ppoll ");
  if (line.rfind ("nanosleep#", 0) != 0 || at == std::string::npos)
    return false;
  long long sec = -1;
  long nsec = -1;
  if (std::sscanf (line.c_str () + line.find ("sec=", at), "sec=%lld nsec=%ld",
                   &sec, &nsec)
      != 2)
    return false;
  return sec == 0 && nsec <= 1000000;
}

// Append count lines to path, one write each, spread evenly over span.
void
append_burst (const std::string &path, int count,
              std::chrono::microseconds span)
{
  const int fd = open (path.c_str (), O_WRONLY | O_APPEND);
  ASSERT_GE (fd, 0);
  const auto start = std::chrono::steady_clock::now ();
  for (int k = 0; k < count; k++)
    {
      while (std::chrono::steady_clock::now () < start + span * k / count)
        ;
      char line[32];
      const int n = std::snprintf (line, sizeof line, "burst %d\n", k);
      ASSERT_EQ (write (fd, line, n), n);
    }
  close (fd);
}

TEST_F (EventTurns, AnAppendGivesATurnToItsFileAlone)
{
  auto c = follow_many ();
  ASSERT_TRUE (out_becomes (*c, out));
  for (int k = 0; k < 20; k++)
    marker (*c, names[busy], out, "line " + std::to_string (k) + "\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), "");

  for (int i = 0; i < n_files; i++)
    {
      SCOPED_TRACE (names[i]);
      const int fd = opened_fd (log, names[i]);
      ASSERT_GE (fd, 0);
      const std::size_t n = calls_while_following (log, "read", fd);
      if (i == busy)
        EXPECT_GE (n, 20u);
      else
        EXPECT_EQ (n, 0u);
      // The one full pass at the start; the busy file's turns read only.
      EXPECT_EQ (queries_while_following (log, fd), 1u);
    }
}

// A busy file's round: an append that fits in one block costs one read,
// which stops short at the end of the file, with no second look at the
// file to find that nothing more came, and no status query: a read that
// found something tells that the file grew.
TEST_F (EventTurns, AnAppendIsCopiedWithOneReadAndNoQuery)
{
  auto c = follow_many ();
  ASSERT_TRUE (out_becomes (*c, out));
  const std::string line = "one line that fits one block\n";
  append_file (names[busy], line);
  out += line;
  ASSERT_TRUE (out_becomes (*c, out));
  // Another file's round shows that the busy file's round is over.
  marker (*c, names[0], out, "x\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), "");

  const int fd = opened_fd (log, names[busy]);
  ASSERT_GE (fd, 0);
  // The first full pass looked at the file once and read nothing.
  EXPECT_EQ (calls_while_following (log, "fstat", fd), 1u);
  const std::vector<std::string> reads
      = lorp_fault::log_lines (log, {"read#", " fd=" + std::to_string (fd)
                                                  + " "});
  EXPECT_EQ (calls_while_following (log, "read", fd), 1u);
  ASSERT_FALSE (reads.empty ());
  EXPECT_NE (reads.back ().find ("-> " + std::to_string (line.size ())),
             std::string::npos)
      << reads.back ();
}

// A burst of writes is taken in a few rounds, not in one round per write:
// once reports come close together, each pause lets them gather first.
TEST_F (EventTurns, ABurstOfAppendsIsCopiedInFewRounds)
{
  const std::string f = d.write ("f", "");
  auto c = start_lorp ({"-f", "-s", long_interval, f},
                       with_faults ("", {}, log));
  constexpr int n_lines = 1000;
  std::string out;
  for (int k = 0; k < n_lines; k++)
    out += "burst " + std::to_string (k) + "\n";
  // Before the burst, the loop waits in its pause.
  append_file (f, "start\n");
  ASSERT_TRUE (out_becomes (*c, "start\n"));
  append_burst (f, n_lines, std::chrono::milliseconds (10));
  ASSERT_TRUE (out_becomes (*c, "start\n" + out));
  c->kill_and_reap ();
  EXPECT_EQ (c->err (), "");

  const int fd = opened_fd (log, f);
  ASSERT_GE (fd, 0);
  // A read or two per round (the last finds nothing when a report came
  // for what an earlier round took already); the first full pass only
  // asked the file's status.
  const std::size_t rounds = calls_while_following (log, "read", fd);
  EXPECT_LT (rounds, 100u);
  EXPECT_GE (rounds, 2u);
}

// A write after a quiet spell is copied as soon as it is reported: the
// pause that ends before its read is the long wait, not a hold-off.
TEST_F (EventTurns, ALoneAppendAfterQuietIsCopiedWithoutHoldingOff)
{
  const std::string f = d.write ("f", "a\n");
  const std::string other = d.write ("other", "b\n");
  auto c = start_lorp ({"-q", "-f", "-s", long_interval, f, other},
                       with_faults ("", {}, log));
  std::string out = "a\nb\n";
  ASSERT_TRUE (out_becomes (*c, out));
  // The quiet spell is the condition under test, not a synchronisation.
  std::this_thread::sleep_for (1s);
  append_file (f, "lone\n");
  out += "lone\n";
  ASSERT_TRUE (out_becomes (*c, out));
  marker (*c, other, out, "c\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);

  const int fd = opened_fd (log, f);
  ASSERT_GE (fd, 0);
  const std::vector<std::string> lines = lines_while_following (log);
  std::size_t copy = lines.size ();
  for (std::size_t i = 0; i < lines.size (); i++)
    if (is_call_on (lines[i], "read", fd))
      copy = i;
  ASSERT_LT (copy, lines.size ());
  std::size_t pause = copy;
  while (pause > 0 && lines[pause].rfind ("nanosleep#", 0) != 0)
    pause--;
  ASSERT_EQ (lines[pause].rfind ("nanosleep#", 0), 0u);
  EXPECT_FALSE (is_hold_off (lines[pause])) << lines[pause];
  for (const std::string &line : lines)
    EXPECT_FALSE (is_hold_off (line)) << line;
}

// The kernel's queue overflowed (here: the read of the events that the
// first append caused returns the overflow record instead): the lost
// events are made up for by a full pass at once, and later events are
// followed as before.
TEST_F (EventTurns, QueueOverflowRunsAFullPassAtOnce)
{
  const std::string a = d.write ("a", "a1\n");
  const std::string b = d.write ("b", "b1\n");
  const std::string e = d.write ("c", "c1\n");
  const std::string quiet = d.write ("quiet", "");
  auto c = start_lorp ({"-q", "-f", "-s", long_interval, a, b, e, quiet},
                       with_faults ("inotify_overflow:nth=1", {}, log));
  std::string out = "a1\nb1\nc1\n";
  ASSERT_TRUE (out_becomes (*c, out, 5s));
  append_file (b, "b2\n");
  append_file (e, "c2\n");
  out += "b2\nc2\n";
  ASSERT_TRUE (out_becomes (*c, out, 5s));
  EXPECT_TRUE (lorp_fault::fault_fired (log));
  marker (*c, a, out, "a2\n");
  marker (*c, e, out, "c3\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), "");
  // The file that never changes was looked at by the first pass and by
  // the one that the overflow brought, and by nothing else.
  EXPECT_EQ (queries_while_following (log, opened_fd (log, quiet)), 2u);
}

}  // namespace

// Reports lost during rotations (every other read of the events returns
// the overflow record in their place): a lost report costs one interval at
// most, since the full pass after an overflow looks up every name, and the
// files that held the name in between are still read.  Every line once,
// in order, and one notice per rotation.
TEST_F (EventTurns, QueueOverflowDuringRotationsLosesNoFile)
{
  const std::string f = d.write ("app.log", "a0\n");
  auto c = start_lorp ({"-F", "-s", "0.2", f},
                       with_faults ("inotify_overflow:from=1,every=2", {},
                                    log));
  std::string out = "a0\n";
  ASSERT_TRUE (out_becomes (*c, out, 5s));
  std::string err;
  ASSERT_NO_FATAL_FAILURE (rotate_in_quick_succession (f, f, out, err));
  EXPECT_TRUE (out_becomes (*c, out, 5s));
  EXPECT_TRUE (err_becomes (*c, err, 5s));
  EXPECT_TRUE (lorp_fault::fault_fired (log));
}
