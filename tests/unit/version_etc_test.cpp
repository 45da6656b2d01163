// The --version text and every "Written by" form.
#include "lib/version_etc.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "tests/support/emulation.hpp"
#include <string>
#include <vector>

#include "config.hpp"

namespace {

using namespace lorp;

// Everything before the "Written by" line, for these three strings.
std::string
head (const char *cmd, const char *pkg, const char *ver)
{
  // Both macros must be string literals, because they are joined to the literals beside them
  // before any + is applied.
  return std::string (cmd) + " (" + pkg + ") " + ver + "\n" LORP_COPYRIGHT
         "\n" LORP_LICENSE "\n\n";
}

// Collects what is written to a stream in memory. The destructor frees the buffer but does not
// close the stream, so finish has to be called exactly once for each object.
class Memstream
{
public:
  Memstream () : f_ (open_memstream (&buf_, &size_)) {}
  ~Memstream () { free (buf_); }
  FILE *get () { return f_; }
  std::string finish ()
  {
    // The close flushes the stream and brings buf_ and size_ up to date, so it must come before
    // they are read.
    fclose (f_);
    return std::string (buf_, size_);
  }

private:
  char *buf_ = nullptr;
  size_t size_ = 0;
  // Has to stay after buf_ and size_: members are initialized in declaration order, and their
  // initial values would otherwise overwrite what open_memstream stored.
  FILE *f_;
};

const char *const names[] = {"A1", "B2", "C3", "D4", "E5", "F6",
                             "G7", "H8", "I9", "J10", "K11"};

TEST (VersionEtcArn, EveryWrittenByForm)
{
  // Indexed by the number of names; entry 0 only fills its place, as the loop starts at 1. Ten and
  // eleven names give the same text, since whatever follows the ninth becomes "others".
  const std::vector<std::string> expected = {
    "",
    "Written by A1.\n",
    "Written by A1 and B2.\n",
    "Written by A1, B2, and C3.\n",
    "Written by A1, B2, C3,\nand D4.\n",
    "Written by A1, B2, C3,\nD4, and E5.\n",
    "Written by A1, B2, C3,\nD4, E5, and F6.\n",
    "Written by A1, B2, C3,\nD4, E5, F6, and G7.\n",
    "Written by A1, B2, C3,\nD4, E5, F6, G7,\nand H8.\n",
    "Written by A1, B2, C3,\nD4, E5, F6, G7,\nH8, and I9.\n",
    "Written by A1, B2, C3,\nD4, E5, F6, G7,\nH8, I9, and others.\n",
    "Written by A1, B2, C3,\nD4, E5, F6, G7,\nH8, I9, and others.\n",
  };
  for (std::size_t n = 1; n <= 11; n++)
    {
      SCOPED_TRACE (n);
      Memstream m;
      version_etc_arn (m.get (), "lorp", "Nimb fernbox", "9.9", names, n);
      EXPECT_EQ (m.finish (),
                 head ("lorp", "Nimb fernbox", "9.9") + expected[n]);
    }
}

TEST (VersionEtc, CollectsNamesUpToTheNullPointer)
{
  Memstream m;
  // Variable arguments are not converted to an expected type, so the end marker is cast to the
  // pointer type of the names.
  version_etc (m.get (), "lorp", "Nimb fernbox", "1.2", LORP_AUTHOR_1,
               LORP_AUTHOR_2, LORP_AUTHOR_3, LORP_AUTHOR_4,
               static_cast<const char *> (nullptr));
  EXPECT_EQ (m.finish (), head ("lorp", "Nimb fernbox", "1.2")
                            + "Written by " LORP_AUTHOR_1 ", " LORP_AUTHOR_2
                              ", " LORP_AUTHOR_3 ",\nand " LORP_AUTHOR_4
                              ".\n");
}

TEST (VersionEtc, StopsAfterTenNames)
{
  Memstream m;
  // An eleventh name is never looked at.
  version_etc (m.get (), "cmd", "pkg", "v", "A1", "B2", "C3", "D4", "E5",
               "F6", "G7", "H8", "I9", "J10", "K11",
               static_cast<const char *> (nullptr));
  EXPECT_EQ (m.finish (),
             head ("cmd", "pkg", "v")
               + "Written by A1, B2, C3,\nD4, E5, F6, G7,\nH8, I9, and "
                 "others.\n");
}

TEST (VersionEtcDeathTest, NoNameAborts)
{
  GTEST_FLAG_SET (death_test_style, lorp_test::death_test_style ());
  // The statement runs in a child process, so the abort caused by a count of 0 does not end the
  // test program.
  EXPECT_DEATH (
    {
      FILE *f = fopen ("/dev/null", "w");
      version_etc_arn (f, "lorp", "p", "v", names, 0);
    },
    "");
}

}  // namespace
