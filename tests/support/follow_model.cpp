#include "tests/support/follow_model.hpp"

#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"
#include "tests/support/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lorp_test
{

using std::string;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

string
tagged_line (const string &tag, std::size_t payload)
{
  string s = "L" + tag + ":";
  std::uint64_t x = 1469598103934665603ULL;
  for (char c : tag)
    x = (x ^ std::uint8_t (c)) * 1099511628211ULL;
  for (std::size_t i = 0; i < payload; i++)
    {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      s += char ('a' + (x >> 33) % 26);
    }
  return s + "\n";
}

string
line_tag (const string &line)
{
  const std::size_t colon = line.find (':');
  if (line.size () < 3 || line[0] != 'L' || colon == string::npos)
    return "";
  const string tag = line.substr (1, colon - 1);
  const std::size_t payload = line.size () - colon - 2;
  return line == tagged_line (tag, payload) ? tag : "";
}

std::size_t
random_payload (std::mt19937_64 &rng, std::size_t block)
{
  const unsigned r = rng () % 100;
  if (r < 70)
    return rng () % 100;
  if (r < 90)
    return 100 + rng () % 900;
  if (r < 98)
    return block - 3 + rng () % 6;
  return 2 * block + rng () % block;
}

namespace {

const char *const op_names[]
    = { "append",        "hold",     "rotate",      "copytruncate",
        "unlink-create", "remove",   "move-away",   "move-back",
        "repoint",       "move-dir", "move-parent", "repoint-dir",
        "burst",         "split",    "pause",       "sync",
        "await-gone" };
static_assert (sizeof op_names / sizeof op_names[0]
               == std::size_t (Op_kind::await_gone) + 1);

string
describe_op (const Op &op)
{
  string s = op_names[int (op.kind)];
  switch (op.kind)
    {
    case Op_kind::pause:
      return s + " " + std::to_string (op.n);
    case Op_kind::move_dir:
      return s + " d" + std::to_string (op.name)
             + (op.n == 1 ? " (left missing)" : "");
    case Op_kind::repoint_dir:
      return s + " d" + std::to_string (op.name);
    case Op_kind::move_parent:
      return s;
    case Op_kind::hold:
      return s + " n" + std::to_string (op.name) + " " + std::to_string (op.n)
             + " every " + std::to_string (op.pace);
    case Op_kind::burst:
    case Op_kind::split:
    case Op_kind::sync:
    case Op_kind::await_gone:
      return s + " n" + std::to_string (op.name) + " " + std::to_string (op.n);
    default:
      return s + " n" + std::to_string (op.name);
    }
}

} // namespace

string
describe (const Model_case &c)
{
  char opts[64];
  snprintf (opts, sizeof opts, "-F -v -s %g --max-unchanged-stats=%d",
            c.interval, c.max_unchanged);
  static const char *const layouts[]
      = { "side by side", "in one directory", "reached through links" };
  string s = c.label + ": " + opts + ", directories " + layouts[int (c.layout)]
             + ", seen after " + std::to_string (c.seen_ms) + " ms"
             + (c.output_in_a_file ? ", output to a file" : "")
             + "\n  names:";
  for (std::size_t i = 0; i < c.dir_of.size (); i++)
    s += " n" + std::to_string (i) + "=d" + std::to_string (c.dir_of[i])
         + (c.link[i] ? "/link" : "/log") + std::to_string (i);
  s += "\n  ops:";
  for (std::size_t i = 0; i < c.ops.size (); i++)
    s += (i % 6 == 0 ? "\n    " : "; ") + describe_op (c.ops[i]);
  return s + "\n";
}

Model_case
random_case (std::uint64_t seed, bool polling)
{
  std::mt19937_64 rng (seed * 0x9e3779b97f4a7c15ULL + 7);
  Model_case c;
  c.label = "seed " + std::to_string (seed);
  c.output_in_a_file = seed % 2 == 1;
  const int names = 1 + rng () % 5, dirs = 1 + rng () % 3;
  for (int i = 0; i < names; i++)
    {
      c.dir_of.push_back (rng () % dirs);
      c.link.push_back (rng () % 4 == 0);
    }
  static const double intervals[] = { 0.2, 0.3, 0.5 };
  static const int unchanged[] = { 0, 1, 2, 5 };
  c.interval = intervals[rng () % 3];
  c.max_unchanged = unchanged[rng () % 4];
  const int ms = int (c.interval * 1000);
  const int n_ops = 15 + rng () % 20;
  int budget = 1500; // milliseconds of pauses and writers
  for (int k = 0; k < n_ops; k++)
    {
      Op op;
      op.name = rng () % names;
      const unsigned r = rng () % 100;
      if (r < 25)
        op.kind = Op_kind::append;
      else if (r < 33)
        {
          op.kind = Op_kind::hold;
          op.n = 3 + rng () % 10;
          op.pace = rng () % 4 == 0 ? ms * 3 / 2 : ms / 4;
        }
      else if (r < 43)
        op.kind = Op_kind::rotate;
      else if (r < 47)
        op.kind = Op_kind::copytruncate;
      else if (r < 51)
        op.kind = Op_kind::unlink_create;
      else if (r < 54)
        op.kind = Op_kind::remove;
      else if (r < 57)
        op.kind = Op_kind::move_away;
      else if (r < 61 && !polling)
        op.kind = Op_kind::move_back;
      else if (r < 66)
        op.kind = Op_kind::repoint;
      else if (r < 70)
        {
          op.kind = Op_kind::move_dir;
          op.name = rng () % dirs;
        }
      else if (r < 73)
        {
          op.kind = Op_kind::burst;
          op.n = 17 + rng () % 8;
        }
      else if (r < 78)
        op.kind = Op_kind::split;
      else if (r < 84)
        {
          op.kind = Op_kind::sync;
          op.n = 500;
        }
      else if (r < 86)
        {
          op.kind = Op_kind::await_gone;
          op.n = 1000;
          c.ops.push_back ({ Op_kind::remove, op.name });
        }
      else
        {
          op.kind = Op_kind::pause;
          op.n = rng () % 3 == 0 ? ms * (2 + rng () % 3) : 10 + rng () % 60;
          if (op.n > budget)
            op.n = 10;
          budget -= op.n;
        }
      c.ops.push_back (op);
      // A file must hold its name for a while to count as seen: most
      // operations leave it that long.
      if (op.kind != Op_kind::pause && rng () % 3 != 0)
        c.ops.push_back ({ Op_kind::pause, 0, 120 + int (rng () % 80) });
    }
  // Every other move of a directory moves the one above, or re-points the
  // link to it, where there is one.
  c.layout = Layout (rng () % 3);
  bool other = false;
  for (Op &op : c.ops)
    if (op.kind == Op_kind::move_dir && c.layout != Layout::flat
        && (other = !other))
      op.kind = c.layout == Layout::nested ? Op_kind::move_parent
                                           : Op_kind::repoint_dir;
  // Now and then the parts of a split line come more than an interval
  // apart: the first may then go out on its own.
  for (Op &op : c.ops)
    if (op.kind == Op_kind::split)
      op.n = rng () % 4 == 0 ? ms * 3 / 4 : 30;
  return c;
}

namespace {

struct Line
{
  int file, gen, seq;
  string text;
  bool while_named; // written while its file held the name
  bool old_ok;      // written to an old file that stayed open by the rules
  bool final_line;  // the last line of the run, shown in both modes
  // Where the line was written in two parts far enough apart that lorp
  // may show the first on its own: 0 when written whole or soon enough.
  std::size_t cut_at = 0;
};

struct File
{
  string path;      // where it is now; "" once removed
  int keep_fd = -1; // keeps the inode from being reused within the case
  int owner;        // the name it belongs to
  int gen = 0;      // bumped by each truncation
  int next_seq = 1;
  bool holds = false;
  bool seen = false;
  bool chain_ok = true; // every write since it lost the name was in time
  Clock::time_point held_since, lost_at, last_write;
  int retired_as = -1; // the owner's retirement count when it lost the name
};

struct Name
{
  string leaf;   // its last component
  string path;   // the followed path
  string target; // for a link: the path it points at
  int dir;
  bool link;
  int file = -1;
  int retirements = 0;
  int gone_seen = 0; // "inaccessible" lines counted at the last removal
  // Whether lorp had the file that the last removal took from the name:
  // only then is the name lost to it.
  bool gone_expected = false;
  std::vector<int> moved_away; // files renamed away, newest last
};

struct Writer
{
  int fd;
  int file;
  int left;
  int pace_ms;
  Clock::time_point next_at;
};

class Runner
{
public:
  explicit Runner (const Model_case &c) : c_ (c)
  {
    events_ = built_with_events () && !polling_mode ();
    interval_ = std::chrono::duration_cast<Clock::duration> (
        std::chrono::duration<double> (c.interval));
    // Polling, a name is looked up in the first pass after each pause: a
    // file that holds it for longer than an interval is found.
    seen_ = milliseconds (c.seen_ms * deadline_factor ())
            + (events_ ? Clock::duration (0) : interval_ * deadline_factor ());
    if (c.layout == Layout::nested)
      mkdir (tmp_.file ("g").c_str (), 0755);
    for (int d = 0; d < 3; d++)
      {
        const string dir = "d" + std::to_string (d);
        real_dirs_[d]
            = tmp_.file (c.layout == Layout::nested ? "g/" + dir : dir);
        mkdir (real_dirs_[d].c_str (), 0755);
        if (c.layout == Layout::linked)
          {
            dir_paths_[d] = tmp_.file ("c" + std::to_string (d));
            if (symlink (real_dirs_[d].c_str (), dir_paths_[d].c_str ()) != 0)
              fail ("symlink: " + string (strerror (errno)));
          }
        else
          dir_paths_[d] = real_dirs_[d];
      }
    mkdir (tmp_.file ("t").c_str (), 0755);
    for (std::size_t i = 0; i < c.dir_of.size (); i++)
      {
        Name n;
        n.dir = c.dir_of[i];
        n.link = c.link[i];
        n.leaf = (n.link ? "link" : "log") + std::to_string (i);
        n.path = dir_paths_[n.dir] + "/" + n.leaf;
        names_.push_back (n);
        ensure (i);
      }
  }

  ~Runner ()
  {
    for (Writer &w : writers_)
      if (w.fd >= 0)
        close (w.fd);
    for (File &f : files_)
      if (f.keep_fd >= 0)
        close (f.keep_fd);
  }

  Model_result run ();

private:
  const Model_case &c_;
  Temp_dir tmp_;
  bool events_;
  Clock::duration seen_, interval_;
  std::vector<Name> names_;
  std::vector<File> files_;
  std::vector<Line> lines_;
  std::vector<Writer> writers_;
  std::map<string, std::size_t> by_tag_;
  std::unique_ptr<Child> lorp_;
  int counter_ = 0;
  Model_result r_;

  // Each directory of names: where it is, and the path the names are
  // followed by (through a link to it in the linked layout).
  string real_dirs_[3], dir_paths_[3];

  void
  fail (const string &what)
  {
    r_.ok = false;
    r_.failures += what + "\n";
  }

  void
  note (const string &what)
  {
    r_.log += what + "\n";
  }

  // The path of the file that holds name i, through its link, without the
  // links among its directories.
  string
  file_path (int i) const
  {
    const Name &n = names_[i];
    return n.link ? n.target : real_dirs_[n.dir] + "/" + n.leaf;
  }

  int
  new_file (int owner, const string &path)
  {
    write_file (path, "");
    File f;
    f.path = path;
    f.owner = owner;
    f.keep_fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
    files_.push_back (f);
    return int (files_.size ()) - 1;
  }

  void
  take (int i, int file)
  {
    File &f = files_[file];
    f.holds = true;
    f.held_since = Clock::now ();
    names_[i].file = file;
  }

  void
  lose (int i)
  {
    Name &n = names_[i];
    if (n.file < 0)
      return;
    File &f = files_[n.file];
    const auto now = Clock::now ();
    if (now - f.held_since >= seen_)
      f.seen = true;
    f.holds = false;
    f.lost_at = now;
    f.retired_as = n.retirements++;
    n.file = -1;
  }

  // Give name i a file when it has none: a new empty one (and for a link,
  // the link to it when the link went with its directory).
  void
  ensure (int i)
  {
    Name &n = names_[i];
    if (n.file >= 0)
      return;
    // A directory left missing is made again first.
    mkdir (real_dirs_[n.dir].c_str (), 0755);
    struct stat st;
    if (n.link && lstat (n.path.c_str (), &st) != 0)
      {
        n.target = tmp_.file ("t/t" + std::to_string (i) + "_"
                              + std::to_string (counter_++));
        const int file = new_file (i, n.target);
        if (symlink (n.target.c_str (), n.path.c_str ()) != 0)
          fail ("symlink " + n.path + ": " + strerror (errno));
        take (i, file);
        return;
      }
    take (i, new_file (i, file_path (i)));
  }

  string
  rotated (const string &path)
  {
    return path + ".r" + std::to_string (counter_++);
  }

  // Write text, a whole line or part of one, to file through fd; bytes
  // counts the line's size when this is its first part.
  void
  write_to (int fd, int file, const string &text)
  {
    if (write (fd, text.data (), text.size ()) != ssize_t (text.size ()))
      fail ("write: " + string (strerror (errno)));
    files_[file].last_write = Clock::now ();
  }

  // A new line of file, entered in the model as written now.
  Line &
  new_line (int file, bool final_line = false)
  {
    File &f = files_[file];
    Line l;
    l.file = file;
    l.gen = f.gen;
    l.seq = f.next_seq++;
    const string tag = std::to_string (file) + "." + std::to_string (l.gen)
                       + "." + std::to_string (l.seq);
    l.text = tagged_line (tag, (file * 7 + l.seq * 13) % 90);
    l.while_named = f.holds;
    l.final_line = final_line;
    l.old_ok = false;
    if (!f.holds && f.retired_as >= 0)
      {
        // An old file stays open while written at least once per interval
        // (with room for the passes' timing) and while fewer rotations
        // than the retired-file bound came after it.
        const auto now = Clock::now ();
        const auto since = std::max (f.lost_at, f.last_write);
        const bool in_time = now - since <= interval_ / 2;
        const bool kept = names_[f.owner].retirements - f.retired_as <= 16;
        f.chain_ok = f.chain_ok && in_time && kept;
        l.old_ok = f.chain_ok;
      }
    by_tag_[tag] = lines_.size ();
    lines_.push_back (l);
    return lines_.back ();
  }

  void
  append (int i, bool final_line = false)
  {
    ensure (i);
    const int file = names_[i].file;
    const int fd = open (names_[i].path.c_str (), O_WRONLY | O_APPEND);
    if (fd < 0)
      {
        fail ("open " + names_[i].path + ": " + strerror (errno));
        return;
      }
    const string text = new_line (file, final_line).text;
    write_to (fd, file, text);
    close (fd);
  }

  void tick ();
  void pause (milliseconds ms);
  bool
  wait_until (const std::function<bool (const string &, const string &)> &pred,
              milliseconds ms);
  void apply (const Op &op);
  void copytruncate (int i);
  void move_dir (int d, bool stays_missing = false);
  void moved (const string &from, const string &to);
  int count_err (const string &text) const;
  void check (const string &out, const string &err);
};

void
Runner::tick ()
{
  const auto now = Clock::now ();
  for (Writer &w : writers_)
    if (w.fd >= 0 && now >= w.next_at)
      {
        write_to (w.fd, w.file, new_line (w.file).text);
        w.next_at = now + milliseconds (w.pace_ms);
        if (--w.left == 0)
          {
            close (w.fd);
            w.fd = -1;
          }
      }
}

void
Runner::pause (milliseconds ms)
{
  const auto end = Clock::now () + ms;
  for (;;)
    {
      tick ();
      const auto now = Clock::now ();
      if (now >= end)
        break;
      // Reading lorp's output meanwhile keeps its pipes from filling.
      lorp_->wait_for (
          [] (const string &, const string &) { return false; },
          std::chrono::duration_cast<milliseconds> (
              std::min<Clock::duration> (end - now, milliseconds (5)))
                  / deadline_factor ()
              + milliseconds (1));
    }
}

// Wait up to ms (times deadline_factor ()) for pred, the held writers
// writing meanwhile as they would.
bool
Runner::wait_until (
    const std::function<bool (const string &, const string &)> &pred,
    milliseconds ms)
{
  const auto end = Clock::now () + ms * deadline_factor ();
  for (;;)
    {
      tick ();
      if (lorp_->wait_for (pred, milliseconds (0)))
        return true;
      if (Clock::now () >= end)
        return false;
      lorp_->wait_for (pred, std::max (milliseconds (1),
                                       milliseconds (5) / deadline_factor ()));
    }
}

int
Runner::count_err (const string &text) const
{
  int n = 0;
  for (std::size_t p = 0; (p = lorp_->err ().find (text, p)) != string::npos;
       p += text.size ())
    n++;
  return n;
}

void
Runner::copytruncate (int i)
{
  ensure (i);
  const int file = names_[i].file;
  File &f = files_[file];
  if (f.next_seq == 1)
    return;
  // What was written before the rotation began must have been shown: wait
  // for the last line, as logrotate's users wait for a quiet moment.
  std::vector<std::size_t> last;
  for (std::size_t k = lines_.size (); k-- > 0;)
    if (lines_[k].file == file)
      {
        last.push_back (k);
        break;
      }
  if (!wait_until (
          [&] (const string &o, const string &) {
            return o.find (lines_[last[0]].text) != string::npos;
          },
          milliseconds (10000)))
    {
      fail ("before a copytruncate of n" + std::to_string (i) + ", its line "
            + lines_[last[0]].text + " never appeared");
      return;
    }
  f.seen = true;
  const string copy = rotated (f.path);
  write_file (copy, read_file (f.path));
  // A line in the window between the copy and the truncation may be lost.
  append (i);
  lines_.back ().while_named = false;
  const string message = names_[i].path + ": file truncated";
  const int before = count_err (message);
  // Its writers wait too: a file that grows back past lorp's offset
  // before lorp looks is the truncation rule's other case.
  std::vector<std::size_t> waiting;
  for (std::size_t k = 0; k < writers_.size (); k++)
    if (writers_[k].fd >= 0 && writers_[k].file == file)
      {
        writers_[k].next_at = Clock::time_point::max ();
        waiting.push_back (k);
      }
  if (truncate (f.path.c_str (), 0) != 0)
    fail ("truncate: " + string (strerror (errno)));
  f.gen++;
  f.next_seq = 1;
  // Later lines land at the start of the file only once lorp has seen it
  // shrink; the truncation rule for a file that grows back first is the
  // soak's business.
  if (!wait_until (
          [&] (const string &, const string &) {
            return count_err (message) > before;
          },
          milliseconds (10000)))
    fail ("no truncation reported after a copytruncate of n"
          + std::to_string (i));
  for (std::size_t k : waiting)
    writers_[k].next_at = Clock::now () + milliseconds (writers_[k].pace_ms);
}

// The files under directory from are now under to.
void
Runner::moved (const string &from, const string &to)
{
  for (File &f : files_)
    if (f.path.compare (0, from.size () + 1, from + "/") == 0)
      f.path = to + f.path.substr (from.size ());
}

void
Runner::move_dir (int d, bool stays_missing)
{
  const string from = real_dirs_[d];
  const string to = from + ".old" + std::to_string (counter_++);
  if (rename (from.c_str (), to.c_str ()) != 0
      || (!stays_missing && mkdir (from.c_str (), 0755) != 0))
    fail ("move-dir: " + string (strerror (errno)));
  moved (from, to);
  for (std::size_t i = 0; i < names_.size (); i++)
    if (names_[i].dir == d)
      {
        lose (i);
        names_[i].moved_away.clear ();
      }
}

void
Runner::apply (const Op &op)
{
  const int i = op.name;
  switch (op.kind)
    {
    case Op_kind::append:
      append (i);
      break;
    case Op_kind::hold:
      {
        ensure (i);
        const int fd
            = open (file_path (i).c_str (), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
          fail ("open for hold: " + string (strerror (errno)));
        else
          writers_.push_back ({ fd, names_[i].file, op.n, op.pace,
                                Clock::now () + milliseconds (op.pace) });
        break;
      }
    case Op_kind::rotate:
    case Op_kind::move_away:
      {
        ensure (i);
        File &f = files_[names_[i].file];
        const string to = rotated (f.path);
        if (rename (f.path.c_str (), to.c_str ()) != 0)
          fail ("rename: " + string (strerror (errno)));
        names_[i].moved_away.push_back (names_[i].file);
        const string path = f.path;
        f.path = to;
        if (op.kind == Op_kind::move_away)
          names_[i].gone_seen
              = count_err (inaccessible (names_[i].path, ENOENT));
        lose (i);
        names_[i].gone_expected = f.seen;
        if (op.kind == Op_kind::rotate)
          take (i, new_file (i, path));
        break;
      }
    case Op_kind::unlink_create:
    case Op_kind::remove:
      {
        ensure (i);
        File &f = files_[names_[i].file];
        if (unlink (f.path.c_str ()) != 0)
          fail ("unlink: " + string (strerror (errno)));
        const string path = f.path;
        f.path = "";
        if (op.kind == Op_kind::remove)
          names_[i].gone_seen
              = count_err (inaccessible (names_[i].path, ENOENT));
        lose (i);
        names_[i].gone_expected = f.seen;
        if (op.kind == Op_kind::unlink_create)
          take (i, new_file (i, path));
        break;
      }
    case Op_kind::copytruncate:
      copytruncate (i);
      break;
    case Op_kind::move_back:
      {
        Name &n = names_[i];
        if (n.moved_away.empty ())
          {
            note ("  (move-back n" + std::to_string (i) + ": nothing moved)");
            break;
          }
        const int file = n.moved_away.back ();
        File &f = files_[file];
        // Only a file that lorp still holds open comes back where it
        // stood; one it has given up would be read again from the start.
        const bool live = f.seen && f.chain_ok
                          && Clock::now () - std::max (f.lost_at, f.last_write)
                                 <= interval_ / 2
                          && n.retirements - f.retired_as <= 16;
        if (!live || f.path.empty ()
            || (n.link && access (n.path.c_str (), F_OK) != 0))
          {
            note ("  (move-back n" + std::to_string (i)
                  + ": its file may have been closed)");
            break;
          }
        n.moved_away.pop_back ();
        const string to = file_path (i);
        if (rename (f.path.c_str (), to.c_str ()) != 0)
          fail ("move back: " + string (strerror (errno)));
        if (n.file >= 0)
          files_[n.file].path = "";
        f.path = to;
        lose (i);
        take (i, file);
        break;
      }
    case Op_kind::repoint:
      {
        Name &n = names_[i];
        struct stat st;
        if (!n.link || lstat (n.path.c_str (), &st) != 0)
          {
            apply ({ Op_kind::rotate, i });
            break;
          }
        const string target = tmp_.file ("t/t" + std::to_string (i) + "_"
                                         + std::to_string (counter_++));
        const int file = new_file (i, target);
        const string tmp = n.path + ".tmp";
        if (symlink (target.c_str (), tmp.c_str ()) != 0
            || rename (tmp.c_str (), n.path.c_str ()) != 0)
          fail ("repoint: " + string (strerror (errno)));
        n.target = target;
        lose (i);
        take (i, file);
        break;
      }
    case Op_kind::move_dir:
      move_dir (i, op.n == 1);
      break;
    case Op_kind::move_parent:
      {
        if (c_.layout != Layout::nested)
          {
            move_dir (i);
            break;
          }
        const string from = tmp_.file ("g");
        const string to = from + ".old" + std::to_string (counter_++);
        if (rename (from.c_str (), to.c_str ()) != 0
            || mkdir (from.c_str (), 0755) != 0)
          fail ("move-parent: " + string (strerror (errno)));
        for (const string &dir : real_dirs_)
          mkdir (dir.c_str (), 0755);
        moved (from, to);
        for (std::size_t k = 0; k < names_.size (); k++)
          {
            lose (k);
            names_[k].moved_away.clear ();
          }
        break;
      }
    case Op_kind::repoint_dir:
      {
        if (c_.layout != Layout::linked)
          {
            move_dir (i);
            break;
          }
        const string dir = tmp_.file ("v" + std::to_string (i) + "_"
                                      + std::to_string (counter_++));
        const string tmp = dir_paths_[i] + ".tmp";
        if (mkdir (dir.c_str (), 0755) != 0
            || symlink (dir.c_str (), tmp.c_str ()) != 0
            || rename (tmp.c_str (), dir_paths_[i].c_str ()) != 0)
          fail ("repoint-dir: " + string (strerror (errno)));
        real_dirs_[i] = dir;
        for (std::size_t k = 0; k < names_.size (); k++)
          if (names_[k].dir == i)
            {
              lose (k);
              names_[k].moved_away.clear ();
            }
        break;
      }
    case Op_kind::burst:
      for (int k = 0; k < op.n; k++)
        {
          append (i);
          apply ({ Op_kind::rotate, i });
        }
      break;
    case Op_kind::split:
      {
        ensure (i);
        Writer *w = nullptr;
        for (Writer &cand : writers_)
          if (cand.fd >= 0 && files_[cand.file].owner == i
              && cand.file != names_[i].file)
            w = &cand;
        if (!w)
          {
            append (i);
            break;
          }
        const int fd = w->fd, file = w->file;
        // The lines of every writer of that file wait until the split line
        // is whole: another writer's line between its halves would splice
        // the two in the file itself.
        for (Writer &other : writers_)
          if (other.fd >= 0 && other.file == file)
            other.next_at = Clock::time_point::max ();
        const string text = new_line (file).text;
        const std::size_t k = lines_.size () - 1, half = text.size () / 2;
        write_to (fd, file, text.substr (0, half));
        const auto first = Clock::now ();
        pause (milliseconds (op.n));
        append (i);
        pause (milliseconds (op.n));
        // A part held back for a whole interval goes out on its own.
        if (Clock::now () - first >= interval_ / deadline_factor ())
          {
            lines_[k].cut_at = half;
            r_.lines_apart++;
            lines_[k].while_named = lines_[k].old_ok = false;
          }
        write_to (fd, file, text.substr (half));
        for (Writer &other : writers_)
          if (other.fd >= 0 && other.file == file)
            other.next_at = Clock::now () + milliseconds (other.pace_ms);
        break;
      }
    case Op_kind::pause:
      pause (milliseconds (op.n));
      break;
    case Op_kind::sync:
      {
        if (!events_ || names_[i].file < 0)
          break;
        std::vector<std::size_t> which;
        for (std::size_t k = 0; k < lines_.size (); k++)
          if (lines_[k].file == names_[i].file && lines_[k].while_named)
            which.push_back (k);
        if (!wait_until (
                [&] (const string &o, const string &) {
                  for (std::size_t k : which)
                    if (o.find (lines_[k].text) == string::npos)
                      return false;
                  return true;
                },
                milliseconds (op.n)))
          fail ("the lines of n" + std::to_string (i)
                + "'s current file were not all shown within "
                + std::to_string (op.n * deadline_factor ()) + " ms");
        files_[names_[i].file].seen = true;
        break;
      }
    case Op_kind::await_gone:
      {
        if (!events_ || !names_[i].gone_expected)
          break;
        const string text = inaccessible (names_[i].path, ENOENT);
        const int before = names_[i].gone_seen;
        if (!wait_until (
                [&] (const string &, const string &) {
                  return count_err (text) > before;
                },
                milliseconds (op.n)))
          fail ("n" + std::to_string (i) + "'s removal not reported within "
                + std::to_string (op.n * deadline_factor ()) + " ms");
        break;
      }
    }
}

void
Runner::check (const string &out, const string &err)
{
  // Headers name the record; data lines must each be a whole line written
  // to a file of that record, once, in order within its file.
  std::map<string, int> name_of;
  for (std::size_t i = 0; i < names_.size (); i++)
    name_of[names_[i].path] = i;
  std::vector<int> shown (lines_.size (), 0);
  std::vector<std::pair<int, int>> last (files_.size (), { -1, -1 });
  int current = -1;
  std::size_t p = 0;
  int reported = 0;
  auto bad = [&] (const string &what) {
    if (reported++ < 8)
      fail (what + " (output byte " + std::to_string (p) + ")");
  };
  // A whole line written to a file of the record whose header stands last.
  auto account = [&] (const string &line) {
    const string tag = line_tag (line);
    auto it = by_tag_.find (tag);
    if (tag.empty () || it == by_tag_.end ())
      return false;
    const Line &l = lines_[it->second];
    const int owner = files_[l.file].owner;
    if (owner != current)
      bad ("line " + tag + " of n" + std::to_string (owner)
           + " under the header of "
           + (current < 0 ? string ("nothing")
                          : "n" + std::to_string (current)));
    if (shown[it->second]++ == 1)
      bad ("line " + tag + " shown twice");
    const std::pair<int, int> at{ l.gen, l.seq };
    if (at < last[l.file])
      bad ("line " + tag + " shown after a later line of its file");
    last[l.file] = std::max (last[l.file], at);
    r_.lines_shown++;
    return true;
  };
  // A line that is not whole may still be the parts of one whose first part
  // was held back long enough: its second part alone, or its first part
  // followed by a whole line.  Where the whole line after it starts, the
  // size of line when it is one whole line, npos when it is none of these.
  auto line_apart = [&] (const string &line) -> std::size_t {
    if (account (line))
      return line.size ();
    for (const Line &l : lines_)
      if (l.cut_at != 0)
        {
          if (line == l.text.substr (l.cut_at))
            return line.size ();
          if (line.compare (0, l.cut_at, l.text, 0, l.cut_at) == 0
              && line_tag (line.substr (l.cut_at)) != "")
            return l.cut_at;
        }
    return string::npos;
  };
  while (p < out.size ())
    {
      std::size_t nl = out.find ('\n', p);
      if (nl == string::npos)
        {
          bad ("output ends inside a line: [" + out.substr (p, 200) + "]");
          break;
        }
      const string line = out.substr (p, nl + 1 - p);
      if (line.compare (0, 4, "==> ") == 0 && line.size () > 9
          && line.compare (line.size () - 5, 5, " <==\n") == 0)
        {
          auto it = name_of.find (line.substr (4, line.size () - 9));
          if (it == name_of.end ())
            bad ("a header of no name: " + line);
          else
            current = it->second;
        }
      else if (line == "\n" && out.compare (nl + 1, 4, "==> ") == 0)
        ;
      else
        {
          const std::size_t rest = line_apart (line);
          if (rest == string::npos)
            bad ("a line that was never written as it stands (cut or spliced"
                 " with another): ["
                 + line.substr (0, 200) + "]");
          else if (rest < line.size ())
            account (line.substr (rest));
        }
      p = nl + 1;
    }
  std::size_t missing = 0;
  for (std::size_t k = 0; k < lines_.size (); k++)
    {
      const Line &l = lines_[k];
      const bool must
          = l.final_line
            || (files_[l.file].seen && (l.while_named || l.old_ok));
      r_.lines_must += must;
      if (must && shown[k] == 0 && missing++ < 8)
        fail ("never shown: line " + line_tag (l.text) + " of n"
              + std::to_string (files_[l.file].owner)
              + (l.while_named ? " (written while its file held the name)"
                               : " (written to an old file in time)"));
    }
  if (missing > 8)
    fail (std::to_string (missing) + " lines never shown in all");
  r_.lines_written = lines_.size ();

  // Only the notices of what the operations do.
  p = 0;
  while (p < err.size ())
    {
      std::size_t nl = err.find ('\n', p);
      if (nl == string::npos)
        nl = err.size ();
      const string line = err.substr (p, nl + 1 - p);
      p = nl + 1;
      bool known = false;
      for (const Name &n : names_)
        for (const string &m :
             { inaccessible (n.path, ENOENT), appeared (n.path),
               replaced (n.path), diag (n.path + ": file truncated") })
          known = known || line == m;
      if (!known)
        fail ("unexpected diagnostic: " + line);
    }
}

Model_result
Runner::run ()
{
  char interval[32];
  snprintf (interval, sizeof interval, "%g", c_.interval);
  std::vector<string> args{ "-F",
                            "-v",
                            "-n",
                            "+1",
                            "-s",
                            interval,
                            "--max-unchanged-stats="
                                + std::to_string (c_.max_unchanged) };
  for (const Name &n : names_)
    args.push_back (n.path);
  Run_options opts;
  opts.in_child = [] { prctl (PR_SET_PDEATHSIG, SIGKILL); };
  opts.output_in_a_file = c_.output_in_a_file;
  lorp_ = start_lorp (args, opts);
  // lorp has started once its headers are out.
  if (!wait_until (
          [&] (const string &o, const string &) {
            std::size_t headers = 0;
            for (std::size_t p = 0; (p = o.find ("==> ", p)) != string::npos;
                 p++)
              headers++;
            return headers == names_.size ();
          },
          milliseconds (10000)))
    fail ("lorp never showed its headers");
  // Each header says that lorp has its file open.
  for (const Name &n : names_)
    files_[n.file].seen = true;
  for (const Op &op : c_.ops)
    {
      apply (op);
      tick ();
    }
  for (Writer &w : writers_)
    if (w.fd >= 0)
      {
        close (w.fd);
        w.fd = -1;
      }
  for (std::size_t i = 0; i < names_.size (); i++)
    append (i, true);
  for (std::size_t i = 0; i < names_.size (); i++)
    lose (i);
  std::vector<std::size_t> must;
  for (std::size_t k = 0; k < lines_.size (); k++)
    {
      const Line &l = lines_[k];
      if (l.final_line
          || (files_[l.file].seen && (l.while_named || l.old_ok)))
        must.push_back (k);
    }
  wait_until (
      [&] (const string &o, const string &) {
        for (std::size_t k : must)
          if (o.find (lines_[k].text) == string::npos)
            return false;
        return true;
      },
      // Polling, a name found missing is looked at again only after its
      // file has stayed unchanged for a few passes.
      milliseconds (10000)
          + (events_ ? milliseconds (0)
                     : std::chrono::duration_cast<milliseconds> (
                         interval_ * (c_.max_unchanged + 2))));
  // A few more passes, for anything shown twice after the end.
  lorp_->wait_for ([] (const string &, const string &) { return false; },
                   std::chrono::duration_cast<milliseconds> (3 * interval_));
  lorp_->kill_and_reap ();
  check (lorp_->out (), lorp_->err ());
  if (!r_.ok)
    {
      const string &o = lorp_->out ();
      r_.log += "standard output"
                + (o.size () > 6000 ? " (its end)" : string ()) + ":\n"
                + o.substr (o.size () > 6000 ? o.size () - 6000 : 0)
                + "standard error:\n" + lorp_->err ();
    }
  return r_;
}

} // namespace

Model_result
run_model (const Model_case &c)
{
  return Runner (c).run ();
}

} // namespace lorp_test
