#include "lib/safe_read.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/emulation.hpp"

namespace {

using lorp::safe_read;
using lorp::SAFE_READ_FAILED;

struct Pipe
{
  int r = -1;
  int w = -1;
  Pipe ()
  {
    int p[2];
    EXPECT_EQ (pipe2 (p, O_CLOEXEC), 0);
    r = p[0];
    w = p[1];
  }
  ~Pipe ()
  {
    close (r);
    if (w >= 0)
      close (w);
  }
};

TEST (SafeRead, ReturnsWhatOneReadGives)
{
  Pipe p;
  ASSERT_EQ (write (p.w, "hello", 5), 5);
  char buf[100];
  // A short read is no reason to read again.
  EXPECT_EQ (safe_read (p.r, buf, sizeof buf), 5u);
  EXPECT_EQ (std::string (buf, 5), "hello");
  ASSERT_EQ (write (p.w, "abc", 3), 3);
  EXPECT_EQ (safe_read (p.r, buf, 2), 2u);
  EXPECT_EQ (safe_read (p.r, buf, 2), 1u);
  EXPECT_EQ (buf[0], 'c');
  close (p.w);
  p.w = -1;
  EXPECT_EQ (safe_read (p.r, buf, sizeof buf), 0u);
}

TEST (SafeRead, FailsWithTheErrorOfRead)
{
  struct Case
  {
    const char *what;
    int fd;
    std::size_t count;
    int errnum;
  };
  const int dir = open ("/", O_RDONLY | O_CLOEXEC);
  const int ev = eventfd (0, EFD_CLOEXEC);
  // An epoll descriptor cannot be read at all, whatever the size: the
  // retry with a smaller size fails the same way and is the last one.
  const int ep = epoll_create1 (EPOLL_CLOEXEC);
  const std::vector<Case> cases = {
    {"bad descriptor", -1, 10, EBADF},
    {"directory", dir, 10, EISDIR},
    {"too small for an event counter", ev, 4, EINVAL},
    {"unreadable, huge count", ep, SIZE_MAX, EINVAL},
    {"unreadable, small count", ep, 10, EINVAL},
  };
  std::string skipped;
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      char buf[16];
      if (c.count > sizeof buf && !lorp_test::reads_past_a_short_buffer ())
        {
          skipped += c.what;
          continue;
        }
      errno = 0;
      EXPECT_EQ (safe_read (c.fd, buf, c.count), SAFE_READ_FAILED);
      EXPECT_EQ (errno, c.errnum) << strerror (errno);
    }
  close (dir);
  close (ev);
  close (ep);
  if (!skipped.empty ())
    GTEST_SKIP () << "not run: " << skipped
                  << " (a read that asks for more than its buffer holds "
                     "fails with EFAULT here, under an emulator)";
}

// The handler counts the interruptions, feeds the pipe at the chosen one,
// and closes it much later so that a read that never retries cannot hang.
volatile sig_atomic_t alarms;
volatile sig_atomic_t feed_at;
volatile int feed_fd = -1;

extern "C" void
on_alarm (int)
{
  const int n = alarms + 1;
  alarms = n;
  if (n == feed_at)
    (void) !write (feed_fd, "data", 4);
  else if (n == feed_at + 200)
    close (feed_fd);
}

// SIGALRM every 5 ms, without SA_RESTART, so that a blocking read is
// interrupted instead of restarted by the kernel.
class Interrupted : public ::testing::Test
{
protected:
  void start (int feed_on_alarm)
  {
    alarms = 0;
    feed_at = feed_on_alarm;
    feed_fd = pipe_.w;
    struct sigaction sa = {};
    sa.sa_handler = on_alarm;
    sigemptyset (&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ (sigaction (SIGALRM, &sa, &old_), 0);
    struct itimerval t = {{0, 5000}, {0, 5000}};
    ASSERT_EQ (setitimer (ITIMER_REAL, &t, nullptr), 0);
  }
  void TearDown () override
  {
    struct itimerval off = {};
    setitimer (ITIMER_REAL, &off, nullptr);
    sigaction (SIGALRM, &old_, nullptr);
    if (alarms >= feed_at + 200)
      pipe_.w = -1;
  }
  Pipe pipe_;

private:
  struct sigaction old_ = {};
};

// Shows that the set-up really interrupts a read: a bare read fails.
TEST_F (Interrupted, BareReadFailsWithEintr)
{
  start (1);
  char buf[16];
  errno = 0;
  EXPECT_EQ (read (pipe_.r, buf, sizeof buf), -1);
  EXPECT_EQ (errno, EINTR);
  EXPECT_GE (alarms, 1);
}

TEST_F (Interrupted, SafeReadRepeatsTheRead)
{
  for (int feed_on_alarm : {1, 3, 10})
    {
      SCOPED_TRACE (feed_on_alarm);
      start (feed_on_alarm);
      char buf[16];
      EXPECT_EQ (safe_read (pipe_.r, buf, sizeof buf), 4u);
      EXPECT_EQ (std::string (buf, 4), "data");
      EXPECT_GE (alarms, feed_on_alarm);
      TearDown ();
    }
}

}  // namespace
