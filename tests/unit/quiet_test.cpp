#include "src/follow/quiet.hpp"

#include <fcntl.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "src/file_spec.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace lorp;
using lorp_test::append_file;
using lorp_test::Temp_dir;

constexpr std::uintmax_t unlimited
    = std::numeric_limits<std::uintmax_t>::max ();

// A record open on a real file, shown up to its end.
struct Open_record
{
  explicit Open_record (const std::string &path)
  {
    fd = open (path.c_str (), O_RDONLY);
    struct stat st;
    if (fd >= 0 && fstat (fd, &st) == 0)
      record_open_fd (&f, fd, st.st_size, &st, 0);
  }
  ~Open_record ()
  {
    if (fd >= 0)
      close (fd);
  }
  int fd;
  File_spec f;
};

// Every change a turn would find breaks the look; a turn forgets it, and
// only the record looked at is affected.
TEST (Quiet, ALookHoldsUntilTheFileChangesOrATurnComes)
{
  Temp_dir d;
  const std::string log = d.write ("log", "a\n");
  const std::string other = d.write ("other", "b\n");
  Open_record r (log);
  Open_record o (other);
  ASSERT_GE (r.fd, 0);
  ASSERT_GE (o.fd, 0);
  Quiet_looks q;
  EXPECT_FALSE (still_quiet (&q, 3, true));
  note_quiet (&q, 3, &r.f, false, unlimited);
  note_quiet (&q, 1, &o.f, false, unlimited);
  EXPECT_TRUE (valid_quiet (&q));
  EXPECT_TRUE (still_quiet (&q, 3, true));
  EXPECT_TRUE (still_quiet (&q, 1, true));
  EXPECT_FALSE (still_quiet (&q, 2, true));

  // The turn counts the passes that found the record quiet.
  EXPECT_EQ (forget_look (&q, 1), 1u);
  EXPECT_FALSE (still_quiet (&q, 1, true));
  EXPECT_EQ (forget_look (&q, 1), 0u);
  EXPECT_TRUE (still_quiet (&q, 3, true));

  // Grown.
  append_file (log, "more\n");
  EXPECT_FALSE (still_quiet (&q, 3, true));
  struct stat st;
  ASSERT_EQ (fstat (r.fd, &st), 0);
  r.f.size = st.st_size;
  r.f.mtime = get_stat_mtime (&st);
  note_quiet (&q, 3, &r.f, false, unlimited);
  EXPECT_TRUE (still_quiet (&q, 3, true));
  EXPECT_EQ (q.looks.size (), 2u);

  // Written again at the same size: only its time says so.
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ (futimens (r.fd, times), 0);
  EXPECT_FALSE (still_quiet (&q, 3, true));
  ASSERT_EQ (fstat (r.fd, &st), 0);
  r.f.mtime = get_stat_mtime (&st);
  note_quiet (&q, 3, &r.f, false, unlimited);
  EXPECT_TRUE (still_quiet (&q, 3, true));

  // Its permissions changed.
  ASSERT_EQ (fchmod (r.fd, 0600), 0);
  EXPECT_FALSE (still_quiet (&q, 3, true));
  ASSERT_EQ (fstat (r.fd, &st), 0);
  r.f.mode = st.st_mode;
  r.f.mtime = get_stat_mtime (&st);
  note_quiet (&q, 3, &r.f, false, unlimited);
  EXPECT_TRUE (still_quiet (&q, 3, true));

  // Cut.
  ASSERT_EQ (truncate (log.c_str (), 1), 0);
  EXPECT_FALSE (still_quiet (&q, 3, true));
}

// A query that fails is left to the turn.
TEST (Quiet, AFailedQueryIsAChange)
{
  Temp_dir d;
  Open_record r (d.write ("log", "a\n"));
  ASSERT_GE (r.fd, 0);
  Quiet_looks q;
  note_quiet (&q, 0, &r.f, false, unlimited);
  EXPECT_TRUE (still_quiet (&q, 0, true));
  close (r.fd);
  r.fd = -1;
  EXPECT_FALSE (still_quiet (&q, 0, true));
}

// By name the name is looked up too, in a pass that stands for an
// interval only, and only as many passes as may come before the one that
// opens the name again.
TEST (Quiet, ByNameTheNameIsToLeadToTheFileStill)
{
  Temp_dir d;
  const std::string log = d.write ("log", "a\n");
  Open_record r (log);
  ASSERT_GE (r.fd, 0);
  r.f.name = log.c_str ();
  Quiet_looks q;
  note_quiet (&q, 0, &r.f, true, 2);
  EXPECT_FALSE (still_quiet (&q, 0, false));
  EXPECT_TRUE (still_quiet (&q, 0, true));
  EXPECT_TRUE (still_quiet (&q, 0, true));
  // The third pass is the one whose turn opens the name again.
  EXPECT_FALSE (still_quiet (&q, 0, true));
  EXPECT_EQ (forget_look (&q, 0), 2u);

  note_quiet (&q, 0, &r.f, true, unlimited);
  EXPECT_TRUE (still_quiet (&q, 0, true));
  // Rotated: another file takes the name, the old one unchanged.
  const std::string old = d.file ("log.1");
  ASSERT_EQ (rename (log.c_str (), old.c_str ()), 0);
  EXPECT_FALSE (still_quiet (&q, 0, true));
  d.write ("log", "new\n");
  EXPECT_FALSE (still_quiet (&q, 0, true));
  // The same file back under its name.
  ASSERT_EQ (rename (old.c_str (), log.c_str ()), 0);
  EXPECT_TRUE (still_quiet (&q, 0, true));
}

}  // namespace
