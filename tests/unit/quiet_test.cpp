#include "src/follow/quiet.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "src/file_spec.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace lorp;
using lorp_test::append_file;
using lorp_test::Temp_dir;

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
  EXPECT_FALSE (still_quiet (&q, 3));
  note_quiet (&q, 3, &r.f);
  note_quiet (&q, 1, &o.f);
  EXPECT_TRUE (valid_quiet (&q));
  EXPECT_TRUE (still_quiet (&q, 3));
  EXPECT_TRUE (still_quiet (&q, 1));
  EXPECT_FALSE (still_quiet (&q, 2));

  forget_look (&q, 1);
  EXPECT_FALSE (still_quiet (&q, 1));
  EXPECT_TRUE (still_quiet (&q, 3));

  // Grown.
  append_file (log, "more\n");
  EXPECT_FALSE (still_quiet (&q, 3));
  struct stat st;
  ASSERT_EQ (fstat (r.fd, &st), 0);
  r.f.size = st.st_size;
  r.f.mtime = get_stat_mtime (&st);
  note_quiet (&q, 3, &r.f);
  EXPECT_TRUE (still_quiet (&q, 3));
  EXPECT_EQ (q.looks.size (), 2u);

  // Written again at the same size: only its time says so.
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ (futimens (r.fd, times), 0);
  EXPECT_FALSE (still_quiet (&q, 3));
  ASSERT_EQ (fstat (r.fd, &st), 0);
  r.f.mtime = get_stat_mtime (&st);
  note_quiet (&q, 3, &r.f);
  EXPECT_TRUE (still_quiet (&q, 3));

  // Its permissions changed.
  ASSERT_EQ (fchmod (r.fd, 0600), 0);
  EXPECT_FALSE (still_quiet (&q, 3));
  ASSERT_EQ (fstat (r.fd, &st), 0);
  r.f.mode = st.st_mode;
  r.f.mtime = get_stat_mtime (&st);
  note_quiet (&q, 3, &r.f);
  EXPECT_TRUE (still_quiet (&q, 3));

  // Cut.
  ASSERT_EQ (truncate (log.c_str (), 1), 0);
  EXPECT_FALSE (still_quiet (&q, 3));
}

// A query that fails is left to the turn.
TEST (Quiet, AFailedQueryIsAChange)
{
  Temp_dir d;
  Open_record r (d.write ("log", "a\n"));
  ASSERT_GE (r.fd, 0);
  Quiet_looks q;
  note_quiet (&q, 0, &r.f);
  EXPECT_TRUE (still_quiet (&q, 0));
  close (r.fd);
  r.fd = -1;
  EXPECT_FALSE (still_quiet (&q, 0));
}

}  // namespace
