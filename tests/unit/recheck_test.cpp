// Looking at a followed name again, one row per answer: the same file,
// one of the record's retired files, another file, nothing, an
// unfollowable file, an error, and the name accessible again.  Real
// files, no process, no sleeping.
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/progname.hpp"
#include "src/file_spec.hpp"
#include "src/follow/recheck.hpp"
#include "src/follow/retired.hpp"
#include "src/settings.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/cli_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/settings_guard.hpp"

namespace {

using namespace lorp;
using namespace lorp_test;

// A record that follows d/log by name, in a directory of its own.
struct Followed
{
  Temp_dir dir;
  std::string d = dir.file ("d");
  std::string name = d + "/log";
  File_spec f;
  Retired_files kept;

  Followed ()
  {
    EXPECT_EQ (mkdir (d.c_str (), 0755), 0);
    write_file (name, "old\n");
    const int fd = open (name.c_str (), O_RDONLY | O_NONBLOCK);
    EXPECT_GE (fd, 0);
    struct stat st;
    EXPECT_EQ (fstat (fd, &st), 0);
    record_open_fd (&f, fd, st.st_size, &st, 0);
    EXPECT_EQ (lseek (fd, 0, SEEK_END), st.st_size);
    f.name = name.c_str ();
    f.errnum = 0;
  }

  ~Followed ()
  {
    while (!kept.files.empty ())
      close_retired (&f, &kept, 0);
    close_fd (f.fd, "log");
    close_fd (f.held_fd, "log");
  }

  // The name moves away to d/log.1, and a new file takes it.
  void
  rotate () const
  {
    EXPECT_EQ (rename (name.c_str (), (name + ".1").c_str ()), 0);
    write_file (name, "new\n");
  }

  ino_t
  ino_at_name () const
  {
    struct stat st;
    return stat (name.c_str (), &st) == 0 ? st.st_ino : 0;
  }
};

// What the record follows after the re-check.
enum class Follows
{
  the_old_file,
  the_new_file,
  nothing,
};

struct Case
{
  const char *what;
  // Done and re-checked before the change, with what the re-check writes
  // left unchecked: the state the row starts from.
  std::function<void (Followed &)> before;
  std::function<void (Followed &)> change;
  Old_files old_files;
  // The diagnostic, without the program name; empty for none.
  std::function<std::string (const Followed &)> message;
  Follows follows;
  std::size_t n_retired;
  int errnum;
  bool holds_the_old_file = false;
  bool ignored = false;
};

std::string
q (const std::string &s)
{
  return "'" + s + "'";
}

TEST (Recheck, EachAnswerOfTheName)
{
  Settings_guard settings;
  set_program_name ("lorp");
  follow_mode = Follow_name;
  const auto nothing_before = [] (Followed &) {};
  const auto no_message = [] (const Followed &) { return std::string (); };
  const auto rotate = [] (Followed &r) { r.rotate (); };
  const auto remove_it
      = [] (Followed &r) { EXPECT_EQ (unlink (r.name.c_str ()), 0); };
  const auto replaced = [] (const Followed &r) {
    return q (r.name) + " has been replaced;  following end of new file";
  };
  const auto missing = [] (const Followed &r) {
    return r.name + ": " + sys_text (ENOENT);
  };
  // d becomes a plain file: the name cannot be opened, for another reason
  // than its absence.
  const auto d_not_a_directory = [] (Followed &r) {
    EXPECT_EQ (rename (r.d.c_str (), (r.d + ".old").c_str ()), 0);
    write_file (r.d, "");
  };
  const std::vector<Case> cases = {
      {"the same file", nothing_before,
       [] (Followed &r) { append_file (r.name, "more\n"); },
       Old_files::retire, no_message, Follows::the_old_file, 0, 0},
      {"another file, the old one closed", nothing_before, rotate,
       Old_files::close, replaced, Follows::the_new_file, 0, 0},
      {"another file, the old one retired", nothing_before, rotate,
       Old_files::retire, replaced, Follows::the_new_file, 1, 0},
      {"nothing, the old file closed", nothing_before, remove_it,
       Old_files::close, missing, Follows::nothing, 0, ENOENT},
      {"nothing, the old file retired", nothing_before, remove_it,
       Old_files::retire, missing, Follows::nothing, 1, ENOENT},
      {"a retired file taken back",
       [] (Followed &r) {
         EXPECT_EQ (rename (r.name.c_str (), (r.name + ".1").c_str ()), 0);
       },
       [] (Followed &r) {
         EXPECT_EQ (rename ((r.name + ".1").c_str (), r.name.c_str ()), 0);
       },
       Old_files::retire, no_message, Follows::the_old_file, 0, 0},
      {"a file after none",
       [] (Followed &r) {
         // A hard link keeps the old inode, so that the new file cannot
         // get its number.
         EXPECT_EQ (link (r.name.c_str (), (r.d + "/keep").c_str ()), 0);
         EXPECT_EQ (unlink (r.name.c_str ()), 0);
       },
       [] (Followed &r) { write_file (r.name, "new\n"); }, Old_files::close,
       [] (const Followed &r) {
         return q (r.name) + " has appeared;  following end of new file";
       },
       Follows::the_new_file, 0, 0},
      {"an unfollowable file", nothing_before,
       [] (Followed &r) {
         EXPECT_EQ (unlink (r.name.c_str ()), 0);
         EXPECT_EQ (mkdir (r.name.c_str (), 0755), 0);
       },
       Old_files::retire,
       [] (const Followed &r) {
         return q (r.name)
                + " has been replaced with an unlorpable file;"
                  " giving up on this name";
       },
       Follows::nothing, 0, -1, false, true},
      {"an error: the file is held, unread", nothing_before,
       d_not_a_directory, Old_files::retire,
       [] (const Followed &r) { return r.name + ": " + sys_text (ENOTDIR); },
       Follows::nothing, 0, ENOTDIR, true},
      {"accessible again: the held file goes on", d_not_a_directory,
       [] (Followed &r) {
         EXPECT_EQ (unlink (r.d.c_str ()), 0);
         EXPECT_EQ (rename ((r.d + ".old").c_str (), r.d.c_str ()), 0);
       },
       Old_files::retire,
       [] (const Followed &r) {
         return q (r.name) + " has become accessible";
       },
       Follows::the_old_file, 0, 0},
  };
  const int free_fd = lowest_free_fd ();
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      {
        Followed r;
        const int old_fd = r.f.fd;
        const ino_t old_ino = r.f.ino;
        c.before (r);
        (void)capture_output (
            [&] { recheck (&r.f, false, &r.kept, c.old_files); });
        c.change (r);
        const ino_t new_ino = r.ino_at_name ();
        const Captured cap = capture_output (
            [&] { recheck (&r.f, false, &r.kept, c.old_files); });
        const std::string message = c.message (r);
        EXPECT_EQ (cap.err, message.empty () ? "" : lorp_diag ("lorp", message));
        EXPECT_EQ (cap.out, "");
        EXPECT_TRUE (valid_retired (&r.f, &r.kept));
        EXPECT_EQ (r.kept.files.size (), c.n_retired);
        EXPECT_EQ (r.f.errnum, c.errnum);
        EXPECT_EQ (r.f.ignore, c.ignored);
        EXPECT_EQ (r.f.held_fd == old_fd, c.holds_the_old_file);
        switch (c.follows)
          {
          case Follows::the_old_file:
            EXPECT_EQ (r.f.fd, old_fd);
            EXPECT_EQ (r.f.ino, old_ino);
            // It goes on from where it stood.
            EXPECT_EQ (r.f.size, 4);
            EXPECT_EQ (lseek (r.f.fd, 0, SEEK_CUR), 4);
            break;
          case Follows::the_new_file:
            ASSERT_GE (r.f.fd, 0);
            EXPECT_EQ (r.f.ino, new_ino);
            EXPECT_NE (r.f.ino, old_ino);
            // Shown from its first byte.
            EXPECT_EQ (r.f.size, 0);
            EXPECT_EQ (lseek (r.f.fd, 0, SEEK_CUR), 0);
            break;
          case Follows::nothing:
            EXPECT_EQ (r.f.fd, -1);
            break;
          }
        if (c.n_retired != 0)
          {
            EXPECT_EQ (r.kept.files.back ().ino, old_ino);
          }
      }
      EXPECT_EQ (lowest_free_fd (), free_fd) << "a descriptor leaked";
    }
}

}  // namespace
