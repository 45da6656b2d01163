// Sleeping for a double number of seconds; a signal restarts the full sleep.
#include "lib/xnanosleep.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace {

using namespace lorp;
using Clock = std::chrono::steady_clock;

double
seconds_since (Clock::time_point start)
{
  return std::chrono::duration<double> (Clock::now () - start).count ();
}

TEST (Xnanosleep, ZeroReturnsAtOnce)
{
  const auto start = Clock::now ();
  EXPECT_EQ (xnanosleep (0), 0);
  EXPECT_EQ (xnanosleep (1e-12), 0);
  EXPECT_LT (seconds_since (start), 1.0);
}

TEST (Xnanosleep, SleepsAtLeastTheInterval)
{
  const auto start = Clock::now ();
  EXPECT_EQ (xnanosleep (0.12), 0);
  const double t = seconds_since (start);
  EXPECT_GE (t, 0.12);
  EXPECT_LT (t, 5.0);
}

volatile sig_atomic_t alarms;

void
on_alarm (int)
{
  alarms = alarms + 1;
}

// One signal 0.1 s into a 0.3 s sleep: the sleep starts over with the full
// interval, so the pause is at least 0.4 s, not 0.3 s.
TEST (Xnanosleep, InterruptedSleepStartsAgainWithTheFullInterval)
{
  struct sigaction sa, old_sa;
  std::memset (&sa, 0, sizeof sa);
  sa.sa_handler = on_alarm;
  sigemptyset (&sa.sa_mask);
  ASSERT_EQ (sigaction (SIGALRM, &sa, &old_sa), 0);
  alarms = 0;

  itimerval it{};
  it.it_value.tv_usec = 100000;
  ASSERT_EQ (setitimer (ITIMER_REAL, &it, nullptr), 0);
  const auto start = Clock::now ();
  const int r = xnanosleep (0.3);
  const double t = seconds_since (start);
  sigaction (SIGALRM, &old_sa, nullptr);

  EXPECT_EQ (r, 0);
  EXPECT_EQ (alarms, 1);
  EXPECT_GE (t, 0.4);
  EXPECT_LT (t, 10.0);
}

TEST (Xnanosleep, FailureReturnsMinusOneWithErrno)
{
  // A negative interval is refused by nanosleep itself.
  errno = 0;
  EXPECT_EQ (xnanosleep (-1.0), -1);
  EXPECT_EQ (errno, EINVAL);
}

}  // namespace
