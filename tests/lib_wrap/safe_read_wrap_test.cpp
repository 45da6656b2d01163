/*
 * Drives safe_read through a table of scripted read failures and checks the result, errno and the
 * sizes of the underlying reads. A case that runs puts five bytes into a fresh pipe and arms
 * read_script just around the one call, so a success ends in a real read of "hello". Cases whose
 * last read would ask for more than the buffer are passed over where that fails, and the test
 * reports itself skipped after the rest have run.
 */
#include "lib/safe_read.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/lib_wrap/wrap.hpp"
#include "tests/support/emulation.hpp"

namespace {

using lorp::BUGGY_READ_MAXIMUM;
using lorp::safe_read;
using lorp::SAFE_READ_FAILED;
using lorp_wrap::read_script;

TEST (SafeReadWrapped, RetriesOnlyInterruptionsAndOversizedRequests)
{
  struct Case
  {
    const char *what;
    std::vector<int> errors;
    std::size_t einval_above;
    int always_errno;
    std::size_t count;
    // What the caller sees: the bytes read, or the failure and its errno.
    std::size_t result;
    int errnum;
    // One entry per attempt, so this shows both how often the read was repeated and whether the
    // request was cut down.
    std::vector<std::size_t> counts;
  };
  constexpr std::size_t big = BUGGY_READ_MAXIMUM;
  // For SIZE_MAX with the limit at big, the first read gets EINVAL, the second asks for big, which
  // is not above the limit, and returns 5. A request that is already big is not repeated after
  // EINVAL.
  const std::vector<Case> cases = {
    {"plain read", {}, 0, 0, 100, 5, 0, {100}},
    {"interrupted once", {EINTR}, 0, 0, 100, 5, 0, {100, 100}},
    {"interrupted three times", {EINTR, EINTR, EINTR}, 0, 0, 100, 5, 0,
     {100, 100, 100, 100}},
    {"other error", {EIO}, 0, 0, 100, SAFE_READ_FAILED, EIO, {100}},
    {"interrupted, then an error", {EINTR, EAGAIN}, 0, 0, 100,
     SAFE_READ_FAILED, EAGAIN, {100, 100}},
    {"too large for the system", {}, big, 0, SIZE_MAX, 5, 0,
     {SIZE_MAX, big}},
    {"just too large", {}, big, 0, big + 1, 5, 0, {big + 1, big}},
    {"interrupted, then too large", {EINTR}, big, 0, SIZE_MAX, 5, 0,
     {SIZE_MAX, SIZE_MAX, big}},
    {"invalid at the largest size too", {}, 0, EINVAL, SIZE_MAX,
     SAFE_READ_FAILED, EINVAL, {SIZE_MAX, big}},
    {"invalid at a small size", {}, 0, EINVAL, big, SAFE_READ_FAILED,
     EINVAL, {big}},
  };
  std::string skipped;
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      // The real read that ends such a case asks for more than the buffer.
      if (c.result != SAFE_READ_FAILED && c.count > 16
          && !lorp_test::reads_past_a_short_buffer ())
        {
          skipped += std::string (skipped.empty () ? "" : ", ") + c.what;
          continue;
        }
      int p[2];
      ASSERT_EQ (pipe2 (p, O_CLOEXEC), 0);
      ASSERT_EQ (write (p[1], "hello", 5), 5);
      // Clears the call counter and the sizes left by the case before.
      read_script = {};
      // A row may list at most eight errors, the size of the script's array.
      std::copy (c.errors.begin (), c.errors.end (), read_script.errors);
      read_script.n_errors = int (c.errors.size ());
      read_script.einval_above = c.einval_above;
      read_script.always_errno = c.always_errno;
      // The kernel checks that the whole range asked for lies in user
      // space; a stack buffer may sit too close to its top for 2 GiB.
      static char buf[16];
      errno = 0;
      read_script.armed = true;
      const std::size_t result = safe_read (p[0], buf, c.count);
      // Saved at once, because close and the assertions may change errno.
      const int e = errno;
      read_script.armed = false;
      close (p[0]);
      close (p[1]);

      EXPECT_EQ (result, c.result);
      if (result == SAFE_READ_FAILED)
        {
          EXPECT_EQ (e, c.errnum) << strerror (e);
        }
      else
        {
          EXPECT_EQ (std::string (buf, result), "hello");
        }
      // The call counter can run past the recorded sizes, so the range is cut at max_read_calls.
      EXPECT_EQ (std::vector<std::size_t> (
                     read_script.counts,
                     read_script.counts
                         + std::min (read_script.calls,
                                     lorp_wrap::max_read_calls)),
                 c.counts);
    }
  if (!skipped.empty ())
    GTEST_SKIP () << "not run: " << skipped
                  << " (a read that asks for more than its buffer holds "
                     "fails with EFAULT here, under an emulator)";
}

}  // namespace
