/*
 * Checks that descriptors handed out by the safer wrappers stay above the three standard ones.
 * Tests that close 0, 1 or 2, or lower the descriptor limit, do so in a forked child, which sends
 * a short text back through child_report for the parent to compare. The expected descriptor is
 * worked out before the call under test, because that call takes the number.
 */
#include "lib/open_safer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/dup_safer.hpp"
#include "lib/fd_safer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/in_fork.hpp"

namespace {

using namespace lorp;
using lorp_test::child_report;
using lorp_test::fd_is_open;
using lorp_test::Fork_result;
using lorp_test::in_fork;

// Walks up from fd to the first number that is not open. From 3, this is the descriptor a correct
// wrapper must return, since the system hands out the lowest free one.
int
lowest_free_from (int fd)
{
  while (fd_is_open (fd))
    fd++;
  return fd;
}

// Closes the given standard descriptors in a child and runs body there; the
// reports come back as out.
Fork_result
with_closed (const std::vector<int> &closed,
             const std::function<void ()> &body)
{
  return in_fork ([&] {
    // Standard input may be closed where the tests run.
    if (!fd_is_open (STDIN_FILENO))
      (void) !open ("/dev/null", O_RDONLY);
    // This comes after descriptor 0 has been filled, so the set closed here is exact: with {1},
    // descriptor 0 stays open and an open call lands on 1.
    for (int fd : closed)
      close (fd);
    body ();
  });
}

std::string
describe (int fd)
{
  return "fd=" + std::to_string (fd);
}

TEST (OpenSafer, NeverReturnsAStandardDescriptor)
{
  lorp_test::Temp_dir dir;
  const std::string file = dir.write ("f", "content");
  const std::vector<std::vector<int>> closed_sets
      = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int> &closed : closed_sets)
    {
      std::string set;
      for (int fd : closed)
        set += std::to_string (fd);
      SCOPED_TRACE ("closed: " + set);
      Fork_result r = with_closed (closed, [&] {
        const int expected = lowest_free_from (3);
        const int fd = open_safer (file.c_str (), O_RDONLY);
        char buf[16] = {};
        // Reading through the returned descriptor shows that it still refers to the file after
        // being moved up.
        const ssize_t n = read (fd, buf, sizeof buf);
        std::string still_closed;
        for (int c : closed)
          still_closed += fd_is_open (c) ? "open " : "closed ";
        child_report ((fd == expected ? "lowest" : describe (fd)) + " "
                        + std::string (buf, n > 0 ? n : 0) + " "
                        + still_closed);
      });
      std::string expected = "lowest content ";
      for (size_t i = 0; i < closed.size (); i++)
        expected += "closed ";
      EXPECT_EQ (r.out, expected);
      EXPECT_EQ (r.status, 0);
    }
}

TEST (OpenSafer, TakesTheModeOnlyWithOCreat)
{
  lorp_test::Temp_dir dir;
  const std::string file = dir.file ("new");
  Fork_result r = with_closed ({0, 1}, [&] {
    // With no mask, the mode of the new file is exactly the 0640 passed in, whatever mask the
    // tests were started with.
    umask (0);
    const int fd
        = open_safer (file.c_str (), O_WRONLY | O_CREAT | O_EXCL, 0640);
    struct stat st;
    fstat (fd, &st);
    char mode[16];
    snprintf (mode, sizeof mode, "%o", unsigned (st.st_mode & 07777));
    child_report (std::string (fd >= 3 ? "safe" : describe (fd)) + " " + mode);
  });
  EXPECT_EQ (r.out, "safe 640");
}

TEST (OpenSafer, FailureKeepsTheErrorOfOpen)
{
  Fork_result r = with_closed ({0}, [] {
    errno = 0;
    const int fd = open_safer ("/nonexistent/f", O_RDONLY);
    // Saved at once, because building the report could change errno.
    const int e = errno;
    child_report (describe (fd) + " " + strerror (e) + " "
                    + (fd_is_open (0) ? "open" : "closed"));
  });
  EXPECT_EQ (r.out, "fd=-1 No such file or directory closed");
}

TEST (FdSafer, LeavesOtherValuesAndErrnoAlone)
{
  // EDOM serves as a marker: it is not an error of a descriptor call, so finding it afterwards
  // means errno was left alone.
  errno = EDOM;
  EXPECT_EQ (fd_safer (-1), -1);
  EXPECT_EQ (errno, EDOM);

  const int fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE (fd, 3);
  errno = EDOM;
  EXPECT_EQ (fd_safer (fd), fd);
  EXPECT_EQ (errno, EDOM);
  EXPECT_TRUE (fd_is_open (fd));
  close (fd);
}

TEST (FdSafer, MovesAStandardDescriptorUp)
{
  for (int std_fd : {0, 1, 2})
    {
      SCOPED_TRACE (std_fd);
      Fork_result r = with_closed ({std_fd}, [&] {
        const int expected = lowest_free_from (3);
        // std_fd is the lowest free number here, so open must return it; "std" in the report
        // confirms that the test really starts from a standard descriptor.
        const int opened = open ("/dev/null", O_RDONLY);
        struct stat before;
        fstat (opened, &before);
        const int fd = fd_safer (opened);
        struct stat after;
        fstat (fd, &after);
        child_report (std::string (opened == std_fd ? "std " : "not std ")
                        + (fd == expected ? "lowest " : describe (fd) + " ")
                        + (before.st_ino == after.st_ino ? "same " : "other ")
                        + (fd_is_open (std_fd) ? "open" : "closed"));
      });
      EXPECT_EQ (r.out, "std lowest same closed");
    }
}

// With no descriptor free above 2, the duplication fails; its error is the
// one reported, and the descriptor passed in is closed all the same.
TEST (FdSafer, FailedDuplicationReportsItsOwnError)
{
  Fork_result r = with_closed ({}, [] {
    // A limit of 3 allows descriptors 0 to 2 only, so asking for a duplicate at 3 or above is an
    // invalid argument. The limit stays in the child.
    struct rlimit rl = {3, 3};
    if (setrlimit (RLIMIT_NOFILE, &rl) != 0)
      {
        child_report ("setrlimit failed");
        return;
      }
    errno = 0;
    const int result = fd_safer (0);
    const int e = errno;
    child_report (describe (result) + " " + strerror (e) + " "
                    + (fd_is_open (0) ? "open" : "closed"));
  });
  EXPECT_EQ (r.out, "fd=-1 Invalid argument closed");
}

TEST (DupSafer, DuplicatesAboveTwo)
{
  const int expected = lowest_free_from (3);
  const int fd = dup_safer (STDERR_FILENO);
  EXPECT_EQ (fd, expected);
  struct stat a, b;
  ASSERT_EQ (fstat (STDERR_FILENO, &a), 0);
  ASSERT_EQ (fstat (fd, &b), 0);
  EXPECT_EQ (a.st_ino, b.st_ino);
  EXPECT_TRUE (fd_is_open (STDERR_FILENO));
  close (fd);

  // A bad descriptor must come back as -1 with the error of the failed duplication.
  errno = 0;
  EXPECT_EQ (dup_safer (-1), -1);
  EXPECT_EQ (errno, EBADF);
}

}  // namespace
