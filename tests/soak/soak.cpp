// Soak tests of following by name, run against the built lorp.
//
//   soak rotation [SECONDS]     a writer appends numbered lines of random
//                               lengths at a random pace to one log while it
//                               is rotated by logrotate (create and
//                               copytruncate), renamed and re-created by
//                               hand, and removed and re-created, under -F;
//   soak fast-logrotate [LINES] logrotate (create, compress, dateext) every
//                               second under -F at the default interval,
//                               the writer opening the name for each line:
//                               every line once, in order;
//   soak many [FILES] [SECONDS] -F over many files at once, each appended
//                               to in random order.
//
// Every byte lorp prints is checked against a model of the log's contents:
// no line duplicated, reordered or damaged, except what the truncation rule
// implies, and every line that must appear does.  The model of a
// copy-and-truncate rotation: lorp has shown the old contents up to the
// offset S its reading had reached when the truncation came (at least
// everything written before the rotation began, which the soak waits for;
// the line at S may be cut); the bytes written between the copy and the
// truncation may be lost; lorp then resumes in the new contents at the size
// L it finds when L < S (reporting the truncation), or at S when the file
// has grown back to S or more by then (no report; the line at S is cut).
//
// Exit status 0 on success, 1 on a failure, 77 when logrotate is missing.
// LORP_SOAK_SEED sets the random seed (the default is fixed).
#include "src/output/block.hpp"
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow_model.hpp"
#include "tests/support/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace lorp_test;
using std::string;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::size_t bs = lorp::block_size;
// How long a line that must appear may take to appear: generous, since the
// machine may be busy.
const milliseconds appear_deadline{ 20000 };

// The lorp under test, killed if the soak gives up half-way.
pid_t lorp_pid = -1;

[[noreturn]] void
die (const string &what)
{
  fprintf (stderr, "soak: %s\n", what.c_str ());
  if (lorp_pid > 0)
    kill (lorp_pid, SIGKILL);
  exit (1);
}

// lorp with a short interval, ended with the soak even when the soak is
// killed.
std::unique_ptr<Child>
start_follower (const std::vector<string> &args)
{
  Run_options opts;
  opts.in_child = [] { prctl (PR_SET_PDEATHSIG, SIGKILL); };
  auto c = start_lorp (args, opts);
  lorp_pid = c->pid ();
  return c;
}

bool failed = false;

void
fail (const string &what)
{
  fprintf (stderr, "soak: FAIL: %s\n", what.c_str ());
  failed = true;
}

std::uint64_t
seed_from_env ()
{
  const char *s = getenv ("LORP_SOAK_SEED");
  return s && *s ? std::strtoull (s, nullptr, 0) : 20240611;
}

// Lines tagged with their number, so that a cut piece of a line never
// passes for a whole one.
string
make_line (std::uint64_t seq, std::size_t payload)
{
  return tagged_line (std::to_string (seq), payload);
}

// The sequence number of the last complete line in out, or 0.
std::uint64_t
last_complete_seq (const string &out)
{
  if (out.empty ())
    return 0;
  std::size_t end = out.rfind ('\n');
  if (end == string::npos)
    return 0;
  std::size_t start = end == 0 ? string::npos : out.rfind ('\n', end - 1);
  start = start == string::npos ? 0 : start + 1;
  if (out[start] != 'L')
    return 0;
  return std::strtoull (out.c_str () + start + 1, nullptr, 10);
}

string
find_program (const string &name)
{
  string path = getenv ("PATH") ? getenv ("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::size_t p = 0;
  while (p <= path.size ())
    {
      std::size_t colon = path.find (':', p);
      if (colon == string::npos)
        colon = path.size ();
      string cand = path.substr (p, colon - p) + "/" + name;
      if (colon > p && access (cand.c_str (), X_OK) == 0)
        return cand;
      p = colon + 1;
    }
  return "";
}

// ---------------------------------------------------------------- rotation

enum class Start
{
  fresh,    // a new file under the name: lorp reads it from offset 0
  truncated // the same file, truncated by copytruncate
};

// One stretch of contents of the file under the log's name.
struct Incarnation
{
  Start start;
  string content;                // every byte written, in file order
  std::vector<std::size_t> ends; // offset just after each line
  std::uint64_t first_seq = 0;
  // For a stretch that ends in a copytruncate: the bytes written before
  // the rotation began, which lorp must have shown.
  std::size_t must_show = SIZE_MAX;
};

struct Log
{
  std::mutex m;
  string path;
  std::vector<Incarnation> incs;
  bool fresh_pending = false; // the next write lands in a new file
  std::uint64_t next_seq = 1;
  std::atomic<bool> stop{ false };
  // Write without pauses until then: lines land between logrotate's copy
  // and its truncation, and after it before lorp looks again.
  std::atomic<Clock::rep> rush_until{ 0 };
};

void
writer (Log &log, std::uint64_t seed)
{
  std::mt19937_64 rng (seed);
  int burst = 0;
  while (!log.stop)
    {
      {
        std::lock_guard<std::mutex> lock (log.m);
        const string line = make_line (log.next_seq, random_payload (rng, bs));
        // Opened for every line, without O_CREAT: the rotations own the
        // creation of the file, and a missing file makes the writer wait.
        int fd = open (log.path.c_str (), O_WRONLY | O_APPEND);
        if (fd < 0)
          {
            if (errno != ENOENT)
              die ("open " + log.path + ": " + strerror (errno));
          }
        else
          {
            if (write (fd, line.data (), line.size ())
                != ssize_t (line.size ()))
              die ("write: " + string (strerror (errno)));
            const off_t end = lseek (fd, 0, SEEK_CUR);
            close (fd);
            const std::size_t offset = end - line.size ();
            if (log.fresh_pending)
              {
                log.incs.push_back ({ Start::fresh, "", {}, log.next_seq });
                log.fresh_pending = false;
              }
            else if (offset < log.incs.back ().content.size ())
              log.incs.push_back ({ Start::truncated, "", {}, log.next_seq });
            Incarnation &inc = log.incs.back ();
            if (offset != inc.content.size ())
              die ("line " + std::to_string (log.next_seq)
                   + " landed at offset " + std::to_string (offset)
                   + ", not at the end of the contents known ("
                   + std::to_string (inc.content.size ()) + ")");
            inc.content += line;
            inc.ends.push_back (inc.content.size ());
            log.next_seq++;
          }
      }
      if (burst > 0)
        burst--;
      else if (Clock::now ().time_since_epoch ().count () < log.rush_until)
        ;
      else
        {
          const unsigned r = rng () % 100;
          if (r < 2)
            burst = 20 + rng () % 60;
          else if (r < 60)
            usleep (rng () % 2000);
          else if (r < 92)
            usleep (2000 + rng () % 18000);
          else
            usleep (20000 + rng () % 80000);
        }
    }
}

struct Counts
{
  int logrotate_create = 0, logrotate_copytruncate = 0, rename = 0, remove = 0;
  int resumed_at_new_size = 0, resumed_at_old_offset = 0;
  std::uint64_t lines_written = 0, lines_shown = 0, lines_lost = 0,
                lines_cut = 0;
};

// Sizes that lorp may find the file at: after a whole line, or, while a
// write is still being copied in, at a page boundary inside it (the kernel
// extends a file a page at a time).
std::vector<std::size_t>
stop_points (const Incarnation &inc, std::size_t from, std::size_t to)
{
  static const std::size_t page = sysconf (_SC_PAGESIZE);
  std::vector<std::size_t> r;
  if (from == 0)
    r.push_back (0);
  for (std::size_t e : inc.ends)
    if (e >= from && e <= to)
      r.push_back (e);
  for (std::size_t p = (from + page - 1) / page * page; p <= to; p += page)
    r.push_back (p);
  std::sort (r.begin (), r.end ());
  r.erase (std::unique (r.begin (), r.end ()), r.end ());
  return r;
}

// Lines of inc that end after `from` and start before `to`, and of those
// the ones only partly inside [from, to).
void
count_lines (const Incarnation &inc, std::size_t from, std::size_t to,
             std::uint64_t *whole, std::uint64_t *partial)
{
  std::size_t start = 0;
  for (std::size_t e : inc.ends)
    {
      if (e > from && start < to)
        {
          if (start >= from && e <= to)
            ++*whole;
          else
            ++*partial;
        }
      start = e;
    }
}

// Compare lorp's output with the incarnations: each is shown from where
// lorp starts in it up to where the next begins, by the rules above.
void
check_rotation_output (const string &out, const std::vector<Incarnation> &incs,
                       Counts &counts)
{
  std::size_t i = 0;   // position in out
  std::size_t k = 0;   // current incarnation
  std::size_t pos = 0; // lorp's offset in it
  auto where = [&] {
    std::size_t from = i > 200 ? i - 200 : 0;
    return " (output byte " + std::to_string (i) + ", incarnation "
           + std::to_string (k) + " offset " + std::to_string (pos)
           + "; output before: [" + out.substr (from, i - from) + "], after: ["
           + out.substr (i, 120) + "])";
  };
  for (;;)
    {
      const Incarnation &inc = incs[k];
      const std::size_t pos_start = pos;
      while (i < out.size () && pos < inc.content.size ()
             && out[i] == inc.content[pos])
        i++, pos++;
      if (i == out.size ())
        break;
      if (k + 1 == incs.size ())
        {
          fail ("output that matches no line written" + where ());
          return;
        }
      const Incarnation &next = incs[k + 1];
      if (next.start == Start::fresh)
        {
          if (pos != inc.content.size ())
            {
              fail ("lorp left a renamed or removed file before its end"
                    + where ());
              return;
            }
          k++;
          pos = 0;
          continue;
        }
      // A copytruncate.  lorp stopped reading the old contents at some
      // offset S: where it had got to when the truncation came, which is
      // wherever its last read ended.  It resumed in the new contents at
      // the size L it found, when L < S, or at S.  S lies just below the
      // point where the output stopped matching the old contents (the old
      // and the new contents may share a few bytes by chance); the
      // explanation that accounts for the most output is the one that
      // happened.
      if (pos < inc.must_show)
        {
          fail ("lines written before a copytruncate rotation are missing"
                + where ());
          return;
        }
      const std::size_t lowest = std::max (
          { pos_start, inc.must_show, pos > 64 ? pos - 64 : std::size_t (0) });
      std::size_t best_old = 0, best_new = 0, best_len = 0;
      for (std::size_t s_old = lowest; s_old <= pos; s_old++)
        {
          const std::size_t i0 = i - (pos - s_old);
          std::vector<std::size_t> resume
              = stop_points (next, 0, std::min (s_old, next.content.size ()));
          if (resume.empty () || resume.back () != s_old)
            resume.push_back (s_old);
          for (std::size_t r : resume)
            {
              std::size_t n = 0;
              while (r + n < next.content.size () && i0 + n < out.size ()
                     && out[i0 + n] == next.content[r + n])
                n++;
              if (n > best_len)
                best_old = s_old, best_new = r, best_len = n;
            }
        }
      if (best_len == 0)
        {
          fail ("after a copytruncate rotation the output resumes nowhere "
                "that the truncation rule allows"
                + where ());
          return;
        }
      std::uint64_t whole = 0, partial = 0;
      count_lines (inc, best_old, SIZE_MAX, &whole, &partial);
      count_lines (next, 0, best_new, &whole, &partial);
      counts.lines_lost += whole;
      counts.lines_cut += partial;
      if (best_new == best_old)
        counts.resumed_at_old_offset++;
      else
        counts.resumed_at_new_size++;
      i -= pos - best_old;
      k++;
      pos = best_new;
    }
  if (k + 1 != incs.size () || pos != incs[k].content.size ())
    fail ("the output ends before the last line written" + where ());
}

// Wait until lorp has shown line seq (or a later one), whole.
bool
wait_for_line (Child &lorp, std::uint64_t seq)
{
  return lorp.wait_for (
      [seq] (const string &o, const string &) {
        return last_complete_seq (o) >= seq;
      },
      appear_deadline);
}

// How many of each of the notices a rotation may bring are in lorp's
// standard error, by text without the program's name and with the log's
// name as LOG; any other diagnostic fails the run.  Truncation reports
// are allowed where truncated.
std::map<string, int>
rotation_reports (const string &err, const string &name, bool truncated)
{
  std::vector<string> allowed
      = {inaccessible (name, ENOENT), appeared (name), replaced (name)};
  if (truncated)
    allowed.push_back (diag (name + ": file truncated"));
  const string prefix = lorp_binary () + ": ";
  std::map<string, int> reports;
  std::size_t p = 0;
  while (p < err.size ())
    {
      std::size_t nl = err.find ('\n', p);
      if (nl == string::npos)
        nl = err.size ();
      string line = err.substr (p, nl - p);
      p = nl + 1;
      const bool known
          = std::find (allowed.begin (), allowed.end (), line + "\n")
            != allowed.end ();
      if (line.compare (0, prefix.size (), prefix) == 0)
        line = line.substr (prefix.size ());
      if (known)
        reports[line.replace (line.find (name), name.size (), "LOG")]++;
      else
        fail ("unexpected diagnostic: " + line);
    }
  return reports;
}

void
run_logrotate (const string &logrotate, const Temp_dir &dir,
               const string &conf)
{
  Result r = run ({ logrotate, "-f", "-s", dir.file ("state"), conf });
  if (r.status != 0)
    die ("logrotate " + conf + " failed with status "
         + std::to_string (r.status) + ": " + r.err);
}

int
soak_rotation (double seconds)
{
  const string logrotate = find_program ("logrotate");
  if (logrotate.empty ())
    {
      printf ("soak rotation: skipped: no logrotate program\n");
      return 77;
    }
  const std::uint64_t seed = seed_from_env ();
  std::mt19937_64 rng (seed);
  Temp_dir dir;
  Log log;
  log.path = dir.file ("app.log");
  write_file (log.path, "");
  log.incs.push_back ({ Start::fresh, "", {}, 1 });
  for (const char *how : { "create", "copytruncate" })
    write_file (dir.file (string ("logrotate-") + how + ".conf"),
                log.path + " {\n  rotate 3\n  " + how
                    + "\n  missingok\n  nocompress\n}\n");

  auto lorp = start_follower ({ "-F", "-s", "0.05", "-n", "+1", log.path });
  std::thread w (writer, std::ref (log), seed + 1);
  Counts counts;
  const auto end = Clock::now () + std::chrono::duration<double> (seconds);

  while (Clock::now () < end && !failed)
    {
      std::this_thread::sleep_for (milliseconds (200 + rng () % 800));
      const unsigned kind = rng () % 10;
      if (kind < 3)
        {
          // Rename and create, by logrotate; the writer waits meanwhile.
          std::uint64_t first;
          {
            std::lock_guard<std::mutex> lock (log.m);
            run_logrotate (logrotate, dir, dir.file ("logrotate-create.conf"));
            log.fresh_pending = true;
            first = log.next_seq;
          }
          counts.logrotate_create++;
          if (!wait_for_line (*lorp, first))
            fail ("line " + std::to_string (first)
                  + ", the first after a logrotate create rotation, never "
                    "appeared");
        }
      else if (kind < 6)
        {
          // Copy and truncate, by logrotate, while the writer goes on.
          std::uint64_t before;
          std::size_t k;
          {
            std::lock_guard<std::mutex> lock (log.m);
            before = log.next_seq - 1;
            k = log.incs.size () - 1;
            log.incs[k].must_show = log.incs[k].content.size ();
          }
          if (!wait_for_line (*lorp, before))
            {
              fail ("line " + std::to_string (before) + " never appeared");
              break;
            }
          log.rush_until = (Clock::now () + milliseconds (rng () % 60))
                               .time_since_epoch ()
                               .count ();
          run_logrotate (logrotate, dir,
                         dir.file ("logrotate-copytruncate.conf"));
          counts.logrotate_copytruncate++;
          // Wait for a line written after the truncation to be shown.
          std::uint64_t first = 0;
          const auto deadline = Clock::now () + appear_deadline;
          while (first == 0 && Clock::now () < deadline)
            {
              {
                std::lock_guard<std::mutex> lock (log.m);
                if (log.incs.size () > k + 1)
                  first = log.incs[k + 1].first_seq;
              }
              if (first == 0)
                std::this_thread::sleep_for (milliseconds (5));
            }
          if (first == 0 || !wait_for_line (*lorp, first))
            fail ("no line written after a copytruncate rotation appeared");
        }
      else
        {
          // By hand: rename or remove, then a new file a moment later.
          const bool rename_it = kind < 8;
          std::uint64_t first;
          {
            std::lock_guard<std::mutex> lock (log.m);
            if (rename_it)
              {
                if (rename (log.path.c_str (), (log.path + ".moved").c_str ())
                    != 0)
                  die ("rename: " + string (strerror (errno)));
              }
            else if (unlink (log.path.c_str ()) != 0)
              die ("unlink: " + string (strerror (errno)));
            std::this_thread::sleep_for (milliseconds (rng () % 400));
            write_file (log.path, "");
            log.fresh_pending = true;
            first = log.next_seq;
          }
          (rename_it ? counts.rename : counts.remove)++;
          if (!wait_for_line (*lorp, first))
            fail ("line " + std::to_string (first) + ", the first after a "
                  + (rename_it ? "rename" : "removal") + ", never appeared");
        }
    }

  log.stop = true;
  w.join ();
  const std::uint64_t last = log.next_seq - 1;
  if (!failed && !wait_for_line (*lorp, last))
    fail ("the last line written, " + std::to_string (last)
          + ", never appeared");
  // A few more passes, to catch anything shown twice after the end.
  lorp->wait_for ([] (const string &, const string &) { return false; },
                  milliseconds (500));
  lorp->kill_and_reap ();

  const string &out = lorp->out ();
  const string &err = lorp->err ();
  counts.lines_written = last;
  for (char ch : out)
    counts.lines_shown += ch == '\n';
  if (!failed)
    check_rotation_output (out, log.incs, counts);
  if (const char *keep = getenv ("LORP_SOAK_KEEP"))
    {
      // For a post-mortem: what lorp printed, and what each incarnation of
      // the log held.
      write_file (string (keep) + "/out", out);
      write_file (string (keep) + "/err", err);
      string index;
      for (std::size_t k = 0; k < log.incs.size (); k++)
        {
          const Incarnation &inc = log.incs[k];
          write_file (string (keep) + "/inc" + std::to_string (k),
                      inc.content);
          index
              += std::to_string (k)
                 + (inc.start == Start::fresh ? " fresh" : " truncated")
                 + " first " + std::to_string (inc.first_seq) + " lines "
                 + std::to_string (inc.ends.size ()) + " bytes "
                 + std::to_string (inc.content.size ()) + " must_show "
                 + (inc.must_show == SIZE_MAX ? string ("-")
                                              : std::to_string (inc.must_show))
                 + "\n";
        }
      write_file (string (keep) + "/index", index);
    }

  // Only the reports of rotations may appear, and one truncation report
  // for each resumption at the new size.
  std::map<string, int> reports = rotation_reports (err, log.path, true);
  const int truncations = reports["LOG: file truncated"];
  if (!failed && truncations != counts.resumed_at_new_size)
    fail (std::to_string (truncations) + " truncation reports for "
          + std::to_string (counts.resumed_at_new_size)
          + " resumptions at the new size");

  printf ("soak rotation: seed %ju, %.0f s: %d logrotate create, %d logrotate "
          "copytruncate, %d rename, %d remove rotations\n",
          std::uintmax_t (seed), seconds, counts.logrotate_create,
          counts.logrotate_copytruncate, counts.rename, counts.remove);
  printf ("soak rotation: %ju lines written, %ju output lines, %ju lost and "
          "%ju cut by copytruncate; resumed %d times at the new size, %d "
          "at the old offset\n",
          std::uintmax_t (counts.lines_written),
          std::uintmax_t (counts.lines_shown),
          std::uintmax_t (counts.lines_lost),
          std::uintmax_t (counts.lines_cut), counts.resumed_at_new_size,
          counts.resumed_at_old_offset);
  for (const auto &[what, n] : reports)
    printf ("soak rotation: %d x %s\n", n, what.c_str ());
  if (failed)
    {
      fprintf (stderr, "soak rotation: failed with LORP_SOAK_SEED=%ju\n",
               std::uintmax_t (seed));
      return 1;
    }
  return 0;
}

// ------------------------------------------------ logrotate every second

// logrotate (create, compress, dateext) once a second while an application
// appends lines under -F at lorp's default interval: rotations come faster
// than an old file is given up, and logrotate compresses each rotated file
// away at once.  Every line must be shown exactly once, in order.
int
soak_fast_logrotate (std::uint64_t lines)
{
  const string logrotate = find_program ("logrotate");
  if (logrotate.empty ())
    {
      printf ("soak fast-logrotate: skipped: no logrotate program\n");
      return 77;
    }
  // Polling, a file that holds the name for no longer than an interval
  // may go unseen: rotations a second apart at the default interval of a
  // second are that fast.
  if (!built_with_events () || polling_mode ())
    {
      printf ("soak fast-logrotate: skipped: only the event mode follows"
              " rotations at once\n");
      return 77;
    }
  const std::uint64_t seed = seed_from_env ();
  Temp_dir dir;
  const string log = dir.file ("app.log");
  write_file (log, "");
  const string conf = dir.file ("logrotate.conf");
  // Seconds in the date: one rotation a second must not meet the name of
  // the one before.
  write_file (conf, log
                        + " {\n  rotate 100000\n  create\n  compress\n"
                          "  dateext\n  dateformat -%Y%m%d-%H%M%S\n"
                          "  missingok\n}\n");

  auto lorp = start_follower ({ "-F", "-n", "+1", log });
  std::vector<string> written (lines + 1);
  std::atomic<bool> done{ false };
  std::thread w ([&] {
    std::mt19937_64 rng (seed);
    for (std::uint64_t seq = 1; seq <= lines; seq++)
      {
        // About 300 lines a second.
        usleep (3333);
        written[seq] = make_line (seq, rng () % 200);
        // Opened for every line, without O_CREAT: logrotate creates the
        // new file, and the writer waits for it in between.
        int fd;
        while ((fd = open (log.c_str (), O_WRONLY | O_APPEND)) < 0)
          {
            if (errno != ENOENT)
              die ("open " + log + ": " + strerror (errno));
            usleep (200);
          }
        if (write (fd, written[seq].data (), written[seq].size ())
            != ssize_t (written[seq].size ()))
          die ("write: " + string (strerror (errno)));
        close (fd);
      }
    done = true;
  });

  int rotations = 0;
  time_t last_second = 0;
  // Waiting reads what lorp writes meanwhile: a full pipe would stop it.
  const auto pause = [&] (milliseconds how_long) {
    lorp->wait_for ([] (const string &, const string &) { return false; },
                    how_long);
  };
  while (!done)
    {
      pause (milliseconds (1000));
      // Never twice in one second of the clock, whatever the scheduler.
      while (time (nullptr) == last_second)
        pause (milliseconds (10));
      if (done)
        break;
      last_second = time (nullptr);
      run_logrotate (logrotate, dir, conf);
      rotations++;
    }
  w.join ();
  if (!wait_for_line (*lorp, lines))
    fail ("the last line written, " + std::to_string (lines)
          + ", never appeared");
  // A few more passes at the default interval, to catch anything shown
  // twice after the end.
  lorp->wait_for ([] (const string &, const string &) { return false; },
                  milliseconds (2500));
  lorp->kill_and_reap ();

  const string &out = lorp->out ();
  std::vector<int> shown (lines + 1, 0);
  std::uint64_t before = 0, disorder = 0, damaged = 0;
  std::size_t p = 0;
  while (p < out.size ())
    {
      std::size_t nl = out.find ('\n', p);
      const string line
          = out.substr (p, nl == string::npos ? string::npos : nl + 1 - p);
      p = nl == string::npos ? out.size () : nl + 1;
      const std::uint64_t seq
          = line.size () > 1 && line[0] == 'L'
                ? std::strtoull (line.c_str () + 1, nullptr, 10)
                : 0;
      if (seq == 0 || seq > lines || line != written[seq])
        {
          if (damaged++ == 0)
            fail ("a line that was never written: " + line);
          continue;
        }
      if (shown[seq]++ == 1)
        fail ("line " + std::to_string (seq) + " shown twice");
      if (seq < before && disorder++ == 0)
        fail ("line " + std::to_string (seq) + " shown after line "
              + std::to_string (before));
      before = std::max (before, seq);
    }
  std::uint64_t lost = 0, first_lost = 0;
  for (std::uint64_t seq = 1; seq <= lines; seq++)
    if (shown[seq] == 0 && lost++ == 0)
      first_lost = seq;
  if (lost > 0)
    fail (std::to_string (lost) + " of " + std::to_string (lines)
          + " lines never shown, the first line " + std::to_string (first_lost));

  // Only the reports of rotations may appear.
  const string &err = lorp->err ();
  const std::map<string, int> reports = rotation_reports (err, log, false);

  printf ("soak fast-logrotate: %d rotations, %ju lines written, %ju lost, "
          "%ju out of order, %ju not as written\n",
          rotations, std::uintmax_t (lines), std::uintmax_t (lost),
          std::uintmax_t (disorder), std::uintmax_t (damaged));
  for (const auto &[what, n] : reports)
    printf ("soak fast-logrotate: %d x %s\n", n, what.c_str ());
  if (failed)
    {
      fprintf (stderr, "soak fast-logrotate: failed with LORP_SOAK_SEED=%ju\n",
               std::uintmax_t (seed));
      return 1;
    }
  return 0;
}

// -------------------------------------------------------------- many files

int
soak_many (int n_files, double seconds)
{
  const std::uint64_t seed = seed_from_env ();
  std::mt19937_64 rng (seed);
  Temp_dir dir;
  std::vector<string> names;
  std::vector<std::vector<string>> written (n_files);
  for (int f = 0; f < n_files; f++)
    {
      char name[16];
      snprintf (name, sizeof name, "f%03d", f);
      names.push_back (dir.file (name));
      written[f].push_back (string (name) + " line 0\n");
      write_file (names.back (), written[f].back ());
    }
  std::vector<string> args{ "-F", "-s", "0.05", "-n", "+1" };
  args.insert (args.end (), names.begin (), names.end ());
  auto lorp = start_follower (args);

  std::uint64_t total = n_files;
  const auto end = Clock::now () + std::chrono::duration<double> (seconds);
  while (Clock::now () < end)
    {
      // A handful of files grow at once, then a pause.
      const int n = 1 + rng () % 8;
      for (int j = 0; j < n; j++)
        {
          const int f = rng () % n_files;
          char name[16];
          snprintf (name, sizeof name, "f%03d", f);
          const string line = string (name) + " line "
                              + std::to_string (written[f].size ()) + " "
                              + string (rng () % 300, 'x') + "\n";
          append_file (names[f], line);
          written[f].push_back (line);
          total++;
        }
      usleep (rng () % 30000);
    }
  // Every line shown: count the data lines as they come.
  std::size_t scanned = 0;
  std::uint64_t data_lines = 0;
  const bool all = lorp->wait_for (
      [&] (const string &o, const string &) {
        for (std::size_t nl; (nl = o.find ('\n', scanned)) != string::npos;
             scanned = nl + 1)
          if (nl > scanned && o.compare (scanned, 4, "==> ") != 0)
            data_lines++;
        return data_lines >= total;
      },
      appear_deadline);
  lorp->wait_for ([] (const string &, const string &) { return false; },
                  milliseconds (300));
  lorp->kill_and_reap ();

  // Split at the headers; the first stands at the very start, the others
  // after an empty line.
  const string &out = lorp->out ();
  std::vector<std::size_t> shown (n_files, 0);
  std::size_t p = 0, headers = 0;
  int current = -1;
  std::uint64_t lines = 0;
  while (p < out.size () && !failed)
    {
      std::size_t nl = out.find ('\n', p);
      if (nl == string::npos)
        {
          fail ("output ends inside a line");
          break;
        }
      const string line = out.substr (p, nl - p);
      if (line.compare (0, 4, "==> ") == 0)
        {
          const string name = line.substr (4, line.size () - 8);
          auto it = std::find (names.begin (), names.end (), name);
          if (line.size () < 8 || line.compare (line.size () - 4, 4, " <==")
              || it == names.end ())
            fail ("bad header: " + line);
          else if (headers > 0
                   && (p < 1 || out[p - 1] != '\n'
                       || (p >= 2 && out[p - 2] != '\n')))
            fail ("header without an empty line before it: " + line);
          else if (headers == 0 && p != 0)
            fail ("output before the first header");
          current = it - names.begin ();
          headers++;
        }
      else if (line.empty () && nl + 1 < out.size ()
               && out.compare (nl + 1, 4, "==> ") == 0)
        ; // the empty line before a header
      else if (current < 0)
        fail ("data before any header");
      else
        {
          const std::size_t idx = shown[current]++;
          if (idx >= written[current].size ()
              || written[current][idx] != line + "\n")
            fail ("under the header of " + names[current] + ", line "
                  + std::to_string (idx) + " is [" + line.substr (0, 60)
                  + "]");
          lines++;
        }
      p = nl + 1;
    }
  for (int f = 0; f < n_files && !failed; f++)
    if (shown[f] != written[f].size ())
      fail (names[f] + ": " + std::to_string (shown[f]) + " of "
            + std::to_string (written[f].size ()) + " lines shown");
  if (!all && !failed)
    fail ("not every line appeared");
  if (!lorp->err ().empty ())
    fail ("diagnostics: " + lorp->err ());
  printf ("soak many: seed %ju, %d files, %.0f s: %ju lines written, %ju "
          "shown under %zu headers\n",
          std::uintmax_t (seed), n_files, seconds, std::uintmax_t (total),
          std::uintmax_t (lines), headers);
  return failed ? 1 : 0;
}

} // namespace

int
main (int argc, char **argv)
{
  const string mode = argc > 1 ? argv[1] : "";
  if (mode == "rotation")
    return soak_rotation (argc > 2 ? atof (argv[2]) : 20);
  if (mode == "fast-logrotate")
    return soak_fast_logrotate (argc > 2 ? std::strtoull (argv[2], nullptr, 10)
                                         : 3000);
  if (mode == "many")
    return soak_many (argc > 2 ? atoi (argv[2]) : 200,
                      argc > 3 ? atof (argv[3]) : 5);
  fprintf (stderr,
           "usage: %s rotation [SECONDS] | fast-logrotate [LINES] | many "
           "[FILES] [SECONDS]\n",
           argv[0]);
  return 2;
}
