// The follow record: its starting values, its invariant, and the small
// operations that open, close and classify it.
#include "src/file_spec.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/progname.hpp"

namespace {

using namespace lorp;

// Run fn with standard error sent to a temporary file; what it wrote.
template <typename Fn>
std::string
capture_stderr (Fn fn)
{
  fflush (stderr);
  FILE *tmp = tmpfile ();
  EXPECT_NE (tmp, nullptr);
  const int saved = dup (STDERR_FILENO);
  dup2 (fileno (tmp), STDERR_FILENO);
  fn ();
  fflush (stderr);
  dup2 (saved, STDERR_FILENO);
  close (saved);
  std::string text;
  rewind (tmp);
  char buf[256];
  std::size_t n;
  while ((n = fread (buf, 1, sizeof buf, tmp)) > 0)
    text.append (buf, n);
  fclose (tmp);
  return text;
}

bool
is_open (int fd)
{
  return fcntl (fd, F_GETFD) != -1;
}

TEST (FileSpec, StartingValuesSatisfyTheInvariantAndPoll)
{
  const File_spec f;
  EXPECT_TRUE (valid_file_spec (&f));
  EXPECT_EQ (f.fd, -1);
  EXPECT_NE (f.errnum, 0);
  // A run whose only operand never opened must not choose blocking reads.
  EXPECT_TRUE (S_ISREG (f.mode));
  EXPECT_FALSE (f.ignore);
  EXPECT_TRUE (f.lorpable);
  EXPECT_FALSE (f.header_printed);
  EXPECT_EQ (f.dev, 0u);
  EXPECT_EQ (f.ino, 0u);
  EXPECT_EQ (f.n_unchanged_stats, 0u);
  EXPECT_EQ (f.n_units_to_skip, 0u);
  EXPECT_EQ (f.held_fd, -1);
}

TEST (FileSpec, ValidFileSpecHoldsExactlyWhenClosedOrWithoutError)
{
  struct Case
  {
    int fd;
    int errnum;
    bool valid;
    // A descriptor held for the file's identity: only while closed by an
    // error other than the name's absence, and not given up.
    int held_fd = -1;
    bool ignore = false;
  };
  const Case cases[] = {
    {3, 0, true},         {0, 0, true},          {3, ENOENT, false},
    {3, -1, false},       {-1, 0, false},        {-1, -1, true},
    {-1, ENOENT, true},   {-1, EACCES, true},    {-1, -1, true, -1, true},
    {-1, EACCES, true, 4}, {-1, EIO, true, 4},   {3, 0, false, 4},
    {-1, ENOENT, false, 4}, {-1, -1, false, 4},  {-1, EACCES, false, 4, true},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (std::to_string (c.fd) + " " + std::to_string (c.errnum)
                    + " held " + std::to_string (c.held_fd)
                    + (c.ignore ? " ignored" : ""));
      File_spec f;
      f.fd = c.fd;
      f.errnum = c.errnum;
      f.held_fd = c.held_fd;
      f.ignore = c.ignore;
      EXPECT_EQ (valid_file_spec (&f), c.valid);
    }
}

TEST (FileSpec, RecordOpenFdStoresStatusAndRevivesTheRecord)
{
  struct stat st = {};
  st.st_dev = 41;
  st.st_ino = 42;
  st.st_mode = S_IFIFO | 0600;
  st.st_mtim = {1234, 567890123};

  File_spec f;
  f.name = "x";
  f.ignore = true;
  f.n_unchanged_stats = 9;
  f.errnum = EACCES;
  f.lorpable = false;
  f.remote = true;
  f.header_printed = true;
  f.n_units_to_skip = 5;
  record_open_fd (&f, 7, 99, &st, 0);

  EXPECT_EQ (f.fd, 7);
  EXPECT_EQ (f.size, 99);
  EXPECT_EQ (f.mtime.tv_sec, 1234);
  EXPECT_EQ (f.mtime.tv_nsec, 567890123);
  EXPECT_EQ (f.dev, 41u);
  EXPECT_EQ (f.ino, 42u);
  EXPECT_EQ (f.mode, st.st_mode);
  EXPECT_EQ (f.blocking, 0);
  EXPECT_EQ (f.n_unchanged_stats, 0u);
  EXPECT_FALSE (f.ignore);
  // What a start offset still had to skip was of the file recorded before.
  EXPECT_EQ (f.n_units_to_skip, 0u);
  // Every caller sets errnum itself; the rest is none of this routine's
  // business.
  EXPECT_EQ (f.errnum, EACCES);
  EXPECT_STREQ (f.name, "x");
  EXPECT_FALSE (f.lorpable);
  EXPECT_TRUE (f.remote);
  EXPECT_TRUE (f.header_printed);
}

TEST (FileSpec, GetStatMtimeKeepsNanoseconds)
{
  struct stat st = {};
  st.st_mtim = {5, 999999999};
  const timespec t = get_stat_mtime (&st);
  EXPECT_EQ (t.tv_sec, 5);
  EXPECT_EQ (t.tv_nsec, 999999999);
}

TEST (FileSpec, FollowableTypes)
{
  struct Case
  {
    mode_t mode;
    bool followable;
  };
  const Case cases[] = {
    {S_IFREG | 0644, true}, {S_IFIFO, true},  {S_IFSOCK, true},
    {S_IFCHR, true},        {S_IFDIR, false}, {S_IFBLK, false},
    {S_IFLNK, false},       {0, false},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.mode);
      EXPECT_EQ (followable_type (c.mode), c.followable);
    }
}

TEST (FileSpec, OnlyAHyphenNamesStandardInput)
{
  struct Case
  {
    const char *name;
    bool is_stdin;
  };
  const Case cases[] = {
    {"-", true},       {"./-", false}, {"--", false},
    {"", false},       {"- ", false},  {"/dev/stdin", false},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      EXPECT_EQ (is_stdin (c.name), c.is_stdin);
    }
}

TEST (FileSpec, CloseFdLeavesMinusOneAndStandardInputAlone)
{
  set_program_name ("lorp");
  const bool stdin_was_open = is_open (STDIN_FILENO);
  for (int fd : {-1, 0})
    {
      SCOPED_TRACE (fd);
      EXPECT_EQ (capture_stderr ([&] { close_fd (fd, "name"); }), "");
    }
  EXPECT_EQ (is_open (STDIN_FILENO), stdin_was_open);
}

TEST (FileSpec, CloseFdClosesSilently)
{
  set_program_name ("lorp");
  const int fd = open ("/dev/null", O_RDONLY);
  ASSERT_GT (fd, 2);
  EXPECT_EQ (capture_stderr ([&] { close_fd (fd, "name"); }), "");
  EXPECT_FALSE (is_open (fd));
}

TEST (FileSpec, CloseFdReportsAFailedCloseAndGoesOn)
{
  set_program_name ("lorp");
  // Far above anything the capture itself may open.
  const int fd = 1000;
  ASSERT_FALSE (is_open (fd));
  // The display name is printed as given, without quotes.
  const std::string expected = "lorp: closing a b (fd=" + std::to_string (fd)
                               + "): " + strerror (EBADF) + "\n";
  EXPECT_EQ (capture_stderr ([&] { close_fd (fd, "a b"); }), expected);
}

}  // namespace
