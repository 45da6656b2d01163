#include "lib/xmalloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lib/progname.hpp"
#include "tests/support/in_fork.hpp"
#include "tests/support/program_name_guard.hpp"

// A block handed to a call that ends the process stays reachable here, so
// that the leak checker of sanitizer builds does not count it.  Not static:
// the stores must not be optimised away.
extern void *xmalloc_test_kept;
void *xmalloc_test_kept;

namespace {

using namespace lorp;
using lorp_test::Fork_result;
using lorp_test::in_fork;

// A count whose product with 16 wraps around to 16: a missing overflow test
// would hand back a 16-byte block for it.
constexpr std::size_t wrapping_count = (SIZE_MAX / 16) + 2;
static_assert (wrapping_count * 16 == 16);

void *
keep (void *p)
{
  xmalloc_test_kept = p;
  return p;
}

class Xmalloc : public ::testing::Test
{
protected:
  // The call must end the process with "memory exhausted" and status 1.
  static void expect_memory_exhausted (const std::function<void ()> &call)
  {
    Fork_result r = in_fork ([&] {
      call ();
      fputs ("returned", stdout);
    });
    EXPECT_EQ (r.err, "prog: memory exhausted\n");
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (r.status, 1);
  }

private:
  lorp_test::Program_name_guard name_{"prog"};
};

TEST_F (Xmalloc, MembersGiveUsableMemory)
{
  char *c = xcharalloc (5);
  memcpy (c, "abcd", 5);
  c = static_cast<char *> (xrealloc (c, 100000));
  EXPECT_STREQ (c, "abcd");
  c = static_cast<char *> (xnrealloc (c, 3, 2));
  EXPECT_EQ (std::string (c, 5), std::string ("abcd", 5));
  free (c);

  int *v = static_cast<int *> (xnmalloc (1000, sizeof *v));
  for (int i = 0; i < 1000; i++)
    v[i] = i;
  EXPECT_EQ (v[999], 999);
  free (v);

  for (std::size_t n : {1, 7, 4096})
    {
      SCOPED_TRACE (n);
      unsigned char *z = static_cast<unsigned char *> (xzalloc (n));
      unsigned char *cz = static_cast<unsigned char *> (xcalloc (n, 3));
      EXPECT_EQ (std::vector<unsigned char> (z, z + n),
                 std::vector<unsigned char> (n, 0));
      EXPECT_EQ (std::vector<unsigned char> (cz, cz + 3 * n),
                 std::vector<unsigned char> (3 * n, 0));
      free (z);
      free (cz);
    }

  const char text[] = "a\0b";
  char *d = static_cast<char *> (xmemdup (text, sizeof text));
  EXPECT_NE (d, text);
  EXPECT_EQ (std::string (d, sizeof text), std::string (text, sizeof text));
  free (d);
  char *s = xstrdup ("name");
  EXPECT_STREQ (s, "name");
  free (s);
  s = xstrdup ("");
  EXPECT_STREQ (s, "");
  free (s);
}

// Zero sizes are no failure for the malloc-based members, whatever the C
// library gives; a leak or a double free here shows in sanitizer builds.
TEST_F (Xmalloc, ZeroSizesNeverFail)
{
  Fork_result r = in_fork ([] {
    free (xmalloc (0));
    free (xcharalloc (0));
    free (xnmalloc (0, 8));
    free (xzalloc (0));
    free (xmemdup ("x", 0));
    free (xcalloc (0, 0));
    free (xrealloc (nullptr, 0));
    void *p = xmalloc (10);
    p = xrealloc (p, 0);
    fputs (p == nullptr ? "null" : "not null", stdout);
    free (xnrealloc (xmalloc (10), 0, 4));
  });
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, "null");
  EXPECT_EQ (r.status, 0);
}

TEST_F (Xmalloc, X2nreallocGrowsByHalfFromASmallStart)
{
  struct Case
  {
    bool have_block;
    std::size_t n;
    std::size_t s;
    std::size_t new_n;
  };
  const std::vector<Case> cases = {
    // A new array starts at 64 bytes' worth, at least one element.
    {false, 0, 1, 64},
    {false, 0, 3, 21},
    {false, 0, 8, 8},
    {false, 0, 64, 1},
    {false, 0, 100, 1},
    // A first count given by the caller is taken as it is.
    {false, 5, 8, 5},
    {false, 1, 1000, 1},
    // n + (n + 1) / 2
    {true, 1, 1, 2},
    {true, 2, 1, 3},
    {true, 3, 4, 5},
    {true, 10, 1, 15},
    {true, 64, 1, 96},
    {true, 1000, 24, 1500},
    // Growing zero by half would stay at zero and free the block.
    {true, 0, 8, 8},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message () << c.have_block << " n=" << c.n
                                        << " s=" << c.s);
      unsigned char *p = nullptr;
      if (c.have_block)
        {
          p = static_cast<unsigned char *> (xnmalloc (c.n, c.s));
          memset (p, 0xA5, c.n * c.s);
        }
      std::size_t n = c.n;
      p = static_cast<unsigned char *> (x2nrealloc (p, &n, c.s));
      EXPECT_EQ (n, c.new_n);
      ASSERT_NE (p, nullptr);
      // The old elements are kept and the new ones can be written.
      if (c.have_block)
        {
          EXPECT_EQ (std::vector<unsigned char> (p, p + c.n * c.s),
                     std::vector<unsigned char> (c.n * c.s, 0xA5));
        }
      memset (p, 0, n * c.s);
      free (p);
    }

  std::size_t n = 0;
  char *p = static_cast<char *> (x2realloc (nullptr, &n));
  EXPECT_EQ (n, 64u);
  p = static_cast<char *> (x2realloc (p, &n));
  EXPECT_EQ (n, 96u);
  free (p);
}

// None of these may wrap n * s around into a small allocation.
TEST_F (Xmalloc, OverflowingProductsExhaustMemory)
{
  struct Case
  {
    const char *what;
    std::function<void ()> call;
  };
  const std::vector<Case> cases = {
    {"xnmalloc", [] { (void) !xnmalloc (wrapping_count, 16); }},
    {"xnmalloc, largest size", [] { (void) !xnmalloc (2, SIZE_MAX); }},
    {"xnrealloc", [] { (void) !xnrealloc (nullptr, wrapping_count, 16); }},
    {"xnrealloc of a block",
     [] { (void) !xnrealloc (keep (xmalloc (8)), wrapping_count, 16); }},
    {"x2nrealloc, first count",
     [] {
       std::size_t n = wrapping_count;
       (void) !x2nrealloc (nullptr, &n, 16);
     }},
    // Two thirds of SIZE_MAX, in elements, is where growth must stop.
    {"x2nrealloc, growth",
     [] {
       std::size_t n = SIZE_MAX / 3 * 2 / 16;
       (void) !x2nrealloc (keep (xmalloc (16)), &n, 16);
     }},
    {"x2realloc, growth",
     [] {
       std::size_t n = SIZE_MAX / 3 * 2;
       (void) !x2realloc (keep (xmalloc (16)), &n);
     }},
#ifndef LORP_SANITIZED
    // AddressSanitizer reports calloc's own overflow as an error.
    {"xcalloc", [] { (void) !xcalloc (wrapping_count, 16); }},
#endif
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      expect_memory_exhausted (c.call);
    }
}

TEST_F (Xmalloc, FailedAllocationExhaustsMemory)
{
#ifdef LORP_SANITIZED
  GTEST_SKIP () << "AddressSanitizer ends the process itself on requests"
                   " this large";
#endif
  struct Case
  {
    const char *what;
    std::function<void ()> call;
  };
  const std::vector<Case> cases = {
    {"xmalloc", [] { (void) !xmalloc (SIZE_MAX); }},
    {"xcharalloc", [] { (void) !xcharalloc (SIZE_MAX - 1); }},
    {"xnmalloc", [] { (void) !xnmalloc (SIZE_MAX / 2, 2); }},
    {"xrealloc", [] { (void) !xrealloc (keep (xmalloc (8)), SIZE_MAX); }},
    {"xrealloc of null", [] { (void) !xrealloc (nullptr, SIZE_MAX); }},
    {"xzalloc", [] { (void) !xzalloc (SIZE_MAX); }},
    {"xcalloc", [] { (void) !xcalloc (SIZE_MAX, 1); }},
    {"xmemdup", [] { (void) !xmemdup ("x", SIZE_MAX); }},
    {"x2nrealloc, first count",
     [] {
       std::size_t n = SIZE_MAX / 2;
       (void) !x2nrealloc (nullptr, &n, 2);
     }},
    {"x2nrealloc, growth just below the limit",
     [] {
       std::size_t n = SIZE_MAX / 3 * 2 - 1;
       (void) !x2nrealloc (keep (xmalloc (8)), &n, 1);
     }},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      expect_memory_exhausted (c.call);
    }
}

}  // namespace
