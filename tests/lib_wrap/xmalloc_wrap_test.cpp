/*
 * Checks which requests the checked allocation functions make, and that they end the process when
 * memory runs out, by comparing the log of the wrapped calls. The function logged runs one call in
 * a child with alloc scripted, and expect_exhausted requires the expected log, the exhaustion
 * message, status 1 and no output. The child prints "returned" only when the call comes back, so
 * empty output shows that the process ended inside it. Blocks prepared in the parent are allocated
 * while alloc is unarmed and stay out of the log.
 */
#include "lib/xmalloc.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lib/progname.hpp"
#include "tests/lib_wrap/wrap.hpp"
#include "tests/support/in_fork.hpp"

namespace {

using namespace lorp;
using lorp_test::Fork_result;
using lorp_test::in_fork;
using lorp_wrap::alloc;

// Sixteen times this wraps round to 16, so an unchecked product would look like a small request
// that malloc could meet.
constexpr std::size_t wrapping_count = (SIZE_MAX / 16) + 2;

// Which requests fail: {true, false} refuses those of nonzero size, {false, true} those of zero
// size, and {false, false} leaves them to the real allocator.
struct Failing
{
  bool nonzero;
  bool zero;
};

// Runs call in a child with the allocation calls logged on standard error
// and failing as asked.
Fork_result
logged (const std::function<void ()> &call, Failing failing)
{
  return in_fork ([&] {
    program_name = "prog";
    // When call ends the process, the disarming line below it is never reached; this handler keeps
    // allocation calls made later during exit out of the log.
    atexit ([] { alloc.armed = false; });
    alloc.log_fd = 2;
    alloc.fail_nonzero = failing.nonzero;
    alloc.fail_zero = failing.zero;
    // Armed last, so that nothing done by the setup above is logged.
    alloc.armed = true;
    call ();
    alloc.armed = false;
    fputs ("returned", stdout);
  });
}

// The compiler may merge xzalloc's malloc and memset into one calloc of
// single bytes; either is the same request.
std::string
as_malloc (std::string log)
{
  for (std::size_t at; (at = log.find ("calloc(")) != std::string::npos;)
    {
      const std::size_t comma = log.find (',', at);
      const std::size_t close = log.find (')', at);
      // A calloc with another element size is left alone. The loop has to end here, because the
      // next search would find the same place again.
      if (log.compare (comma, close - comma, ",1") != 0)
        break;
      // For example "calloc(9,1)" first becomes "calloc(9)" and then "malloc(9)".
      log.replace (comma, close - comma, "");
      log.replace (at, 7, "malloc(");
    }
  return log;
}

struct Case
{
  const char *what;
  std::function<void ()> call;
  // The log lines expected before the exhaustion message; empty when no request may be made.
  std::string err;
};

void
expect_exhausted (const std::vector<Case> &cases, Failing failing)
{
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Fork_result r = logged (c.call, failing);
      // The match is on the row's text, so a row for xzalloc must keep exactly this name.
      if (std::string (c.what) == "xzalloc")
        r.err = as_malloc (r.err);
      EXPECT_EQ (r.err, c.err + "prog: memory exhausted\n");
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.status, 1);
    }
}

TEST (XmallocWrapped, AFailedRequestExhaustsMemory)
{
  void *block = malloc (8);
  const std::vector<Case> cases = {
    {"xmalloc", [] { (void) !xmalloc (5); }, "malloc(5)\n"},
    {"xcharalloc", [] { (void) !xcharalloc (1); }, "malloc(1)\n"},
    {"xnmalloc", [] { (void) !xnmalloc (3, 4); }, "malloc(12)\n"},
    {"xzalloc", [] { (void) !xzalloc (9); }, "malloc(9)\n"},
    {"xmemdup", [] { (void) !xmemdup ("abc", 4); }, "malloc(4)\n"},
    {"xstrdup", [] { (void) !xstrdup ("abc"); }, "malloc(4)\n"},
    {"xrealloc", [&] { (void) !xrealloc (block, 100); },
     "realloc(block,100)\n"},
    {"xrealloc of null", [] { (void) !xrealloc (nullptr, 100); },
     "realloc(null,100)\n"},
    {"xnrealloc", [&] { (void) !xnrealloc (block, 10, 3); },
     "realloc(block,30)\n"},
    {"x2realloc, new", [] {
       // With no block and a count of 0 the function picks the first size itself, 64 bytes here.
       std::size_t n = 0;
       (void) !x2realloc (nullptr, &n);
     },
     "realloc(null,64)\n"},
    {"x2nrealloc, growth", [&] {
       // The count grows by half: 10 + (10 + 1) / 2 = 15 elements, which at 4 bytes each makes 60.
       std::size_t n = 10;
       (void) !x2nrealloc (block, &n, 4);
     },
     "realloc(block,60)\n"},
    {"xcalloc", [] { (void) !xcalloc (3, 5); }, "calloc(3,5)\n"},
  };
  expect_exhausted (cases, {true, false});
  free (block);
}

// Products that do not fit in size_t end the process before any request.
TEST (XmallocWrapped, OverflowIsCaughtWithoutAllocating)
{
  void *block = malloc (16);
  const std::vector<Case> cases = {
    {"xnmalloc", [] { (void) !xnmalloc (wrapping_count, 16); }, ""},
    {"xnmalloc, largest size", [] { (void) !xnmalloc (2, SIZE_MAX); }, ""},
    {"xnrealloc", [&] { (void) !xnrealloc (block, wrapping_count, 16); },
     ""},
    {"x2nrealloc, first count",
     [] {
       std::size_t n = wrapping_count;
       (void) !x2nrealloc (nullptr, &n, 16);
     },
     ""},
    {"x2nrealloc, growth at two thirds of SIZE_MAX",
     [&] {
       std::size_t n = SIZE_MAX / 3 * 2 / 16;
       (void) !x2nrealloc (block, &n, 16);
     },
     ""},
    {"x2realloc, growth at two thirds of SIZE_MAX",
     [&] {
       std::size_t n = SIZE_MAX / 3 * 2;
       (void) !x2realloc (block, &n);
     },
     ""},
  };
  // No failure is scripted, so the empty log shows that the overflow check ended the process, not
  // a refused request.
  expect_exhausted (cases, {false, false});

  // One element below the limit the growth is tried (and fails here).
  const std::size_t n0 = SIZE_MAX / 3 * 2 / 16 - 1;
  // The same growth rule as in the code under test. Here n1 * 16 is SIZE_MAX - 31, which still
  // fits, so the expected log line can be computed without wrapping.
  const std::size_t n1 = n0 + (n0 + 1) / 2;
  expect_exhausted ({{"x2nrealloc, growth below the limit",
                      [&] {
                        std::size_t n = n0;
                        (void) !x2nrealloc (block, &n, 16);
                      },
                      "realloc(block," + std::to_string (n1 * 16) + ")\n"}},
                    {true, false});
  free (block);
}

// The C library may give null for a zero size: only xcalloc calls that a
// failure.
TEST (XmallocWrapped, ANullResultForZeroBytesIsNoFailure)
{
  Fork_result r = logged (
      [] {
        // The elements of a braced list are evaluated from left to right, which fixes the order of
        // the log lines.
        void *p[6] = {xmalloc (0),     xcharalloc (0),
                      xnmalloc (0, 8), xzalloc (0),
                      xmemdup ("", 0), xrealloc (nullptr, 0)};
        for (void *q : p)
          if (q)
            fputs ("not null ", stdout);
      },
      {false, true});
  // realloc (nullptr, 0) is malloc (0), and some compilers call it so.
  const std::string five = "malloc(0)\nmalloc(0)\nmalloc(0)\nmalloc(0)\nmalloc(0)\n";
  const std::string log = as_malloc (r.err);
  EXPECT_TRUE (log == five + "realloc(null,0)\n" || log == five + "malloc(0)\n")
    << log;
  EXPECT_EQ (r.out, "returned");
  EXPECT_EQ (r.status, 0);

  // Either factor being 0 counts as an empty request, and the null it gets must end the process.
  expect_exhausted ({{"xcalloc (0, 0)", [] { (void) !xcalloc (0, 0); },
                      "calloc(0,0)\n"},
                     {"xcalloc (0, 4)", [] { (void) !xcalloc (0, 4); },
                      "calloc(0,4)\n"}},
                    {false, true});
}

TEST (XmallocWrapped, ReallocToZeroFreesInsteadOfReallocating)
{
  Fork_result r = logged (
      [] {
        // The inner malloc is wrapped too and appears in the log; a free line after it, with no
        // realloc line, shows how the zero size was handled.
        void *p = xrealloc (malloc (10), 0);
        fputs (p ? "not null " : "null ", stdout);
        std::size_t n = 0;
        // Here the count is zero and the element size is not, so it is the product that asks for
        // the free.
        p = xnrealloc (malloc (10), n, 8);
        fputs (p ? "not null " : "null ", stdout);
      },
      {false, false});
  EXPECT_EQ (r.err, "malloc(10)\nfree(block)\nmalloc(10)\nfree(block)\n");
  EXPECT_EQ (r.out, "null null returned");
}

}  // namespace
