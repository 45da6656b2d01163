// The follow copy of a regular file, read from the call log: what a file
// gained is read in large blocks and each block leaves in one write of its
// own, whatever stdio's buffer holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/output/block.hpp"
#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/follow.hpp"

namespace {

using namespace lorp_test;
using lorp::follow_block_size;
using lorp_fault::with_faults;

// The sizes that the log shows written to standard output (descriptor 1),
// in order.
std::vector<std::size_t>
stdout_writes (const std::string &log)
{
  std::vector<std::size_t> sizes;
  for (const std::string &line : lorp_fault::log_lines (log, {"write#"}))
    {
      const std::size_t n = line.find (" fd=1 n=");
      if (n != std::string::npos)
        sizes.push_back (std::stoul (line.substr (n + 8)));
    }
  return sizes;
}

// One write(2), so that the file gains it all at once.
::testing::AssertionResult
append_in_one_write (const std::string &path, const std::string &data)
{
  const int fd = open (path.c_str (), O_WRONLY | O_APPEND);
  if (fd < 0)
    return ::testing::AssertionFailure () << "cannot open " << path;
  const ssize_t n = write (fd, data.data (), data.size ());
  close (fd);
  if (n != ssize_t (data.size ()))
    return ::testing::AssertionFailure () << "short append to " << path;
  return ::testing::AssertionSuccess ();
}

TEST (FollowCopy, AnAppendLeavesInWholeBlocks)
{
  Temp_dir d;
  const std::string log = d.file ("log");
  const std::string f = d.write ("grows", "");
  // The interval is long where events give turns: no full pass falls in
  // the middle of the append, which would split it in two turns.
  const std::string interval = polling_mode () ? "0.05" : "30";
  auto c = start_lorp ({"-f", "-s", interval, f}, with_faults ("", {}, log));
  std::string out;
  marker (*c, f, out, "ready\n");

  // Below the size from which the copy hands over to the zero-copy calls.
  const std::string data = lorp_fault::numbered_lines (
      (follow_block_size + follow_block_size / 2) / 64, 64, "g");
  ASSERT_TRUE (append_in_one_write (f, data));
  out += data;
  ASSERT_TRUE (out_becomes (*c, out));
  // Once a later line is out, the log holds the writes of the append: a
  // call is logged after it returns.
  marker (*c, f, out, "end\n");
  c->kill_and_reap ();
  EXPECT_EQ (c->out (), out);
  EXPECT_EQ (c->err (), "");

  std::vector<std::size_t> sizes = stdout_writes (log);
  // The marker left in a write of its own, or with the initial output
  // when lorp started after it came; stdio's blocks do not show in the
  // log at all.
  if (!sizes.empty () && sizes.front () == 6)
    sizes.erase (sizes.begin ());
  ASSERT_FALSE (sizes.empty ());
  EXPECT_EQ (sizes.back (), 4u);
  sizes.pop_back ();
  std::size_t total = 0;
  for (std::size_t n : sizes)
    total += n;
  EXPECT_EQ (total, data.size ());
  // Two blocks, a whole one and the rest; a turn that met the append half
  // done would make one write more.
  ASSERT_GE (sizes.size (), 2u);
  EXPECT_LE (sizes.size (), 3u);
  if (sizes.size () == 2)
    {
      EXPECT_EQ (sizes[0], follow_block_size);
      EXPECT_EQ (sizes[1], data.size () - follow_block_size);
    }
}

}  // namespace
