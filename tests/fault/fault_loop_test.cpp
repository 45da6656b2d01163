// Fault loops: fail call 1 of a kind, then call 2, then call 3 ... of a
// small run until a run sees no fault.  Each faulted run must end with
// status 1 and exactly one of the diagnostics that fault can cause, with
// output that is the complete output less what that diagnostic explains;
// never a crash, a hang, or lost data without a word.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "tests/fault/fault.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace lorp_test;
using namespace lorp_fault;

// One operand's share of the complete output.
struct Section
{
  std::string name;  // display name
  std::string data;  // what lorp prints for it, header excluded
};

struct Loop_case
{
  std::string what;
  std::vector<std::string> args;
  std::optional<std::string> input;
  std::vector<Section> sections;
};

// The complete output and where each section's data starts and ends in it.
struct Layout
{
  std::string full;
  std::vector<std::size_t> begin, end;
};

Layout
lay_out (const std::vector<Section> &sections)
{
  Layout l;
  for (std::size_t i = 0; i < sections.size (); i++)
    {
      if (sections.size () > 1)
        l.full += header (sections[i].name, i == 0);
      l.begin.push_back (l.full.size ());
      l.full += sections[i].data;
      l.end.push_back (l.full.size ());
    }
  return l;
}

// Whether out is what a failure in section i may leave: the section's data
// dropped (a failure reported before any of it was written), or the
// output cut off inside or at the end of the section (a fatal failure
// while copying it; the copy's last read may ask for nothing and still
// fail).
bool
explained_by (const Layout &l, std::size_t i, const std::string &out)
{
  std::string without = l.full.substr (0, l.begin[i]) + l.full.substr (l.end[i]);
  if (out == without)
    return true;
  return out.size () >= l.begin[i] && out.size () <= l.end[i]
         && l.full.compare (0, out.size (), out) == 0;
}

class FaultLoop : public ::testing::Test
{
protected:
  Temp_dir dir;
  const std::string a_data = numbered_lines (250, 100, "a");
  const std::string b_data = numbered_lines (300, 10, "b");
  const std::string a = dir.write ("a", a_data);
  const std::string b = dir.write ("b", b_data);
  const std::string log = dir.file ("log");

  // Run c with rule_prefix + "nth=K" for K = 1, 2, ... until no fault
  // fires; check checks every faulted run.  Returns the number of faulted
  // runs, or -1 after a failed check (the loop stops at the first).
  int
  loop (const Loop_case &c, const std::string &rule_prefix,
        const std::function<void (const Layout &, const Result &)> &check)
  {
    const Layout l = lay_out (c.sections);
    const auto *result
        = ::testing::UnitTest::GetInstance ()->current_test_info ()->result ();
    const int parts_before = result->total_part_count ();
    for (int k = 1; k <= 300; k++)
      {
        SCOPED_TRACE (c.what + ", " + rule_prefix + "nth=" + std::to_string (k));
        unlink (log.c_str ());
        Run_options opts;
        opts.input = c.input;
        opts.timeout = std::chrono::seconds (10);
        Result r = run_lorp (c.args,
                             with_faults (rule_prefix + "nth=" + std::to_string (k),
                                          opts, log));
        EXPECT_FALSE (r.timed_out);
        EXPECT_EQ (r.signal, 0);
        if (!fault_fired (log))
          {
            EXPECT_TRUE (same (r.out, l.full));
            EXPECT_EQ (r.err, "");
            EXPECT_EQ (r.status, 0);
            if (k == 1)
              ADD_FAILURE () << "the first call was never made";
            return result->total_part_count () != parts_before ? -1 : k - 1;
          }
        EXPECT_EQ (r.status, 1);
        check (l, r);
        if (result->total_part_count () != parts_before)
          return -1;
      }
    ADD_FAILURE () << "faults kept firing";
    return -1;
  }

  // A read error: one "error reading" naming an operand whose section
  // explains the output.
  void
  check_read_error (const Loop_case &c, const Layout &l, const Result &r)
  {
    for (std::size_t i = 0; i < c.sections.size (); i++)
      if (r.err
          == diag ("error reading '" + c.sections[i].name + "': " + sys (EIO)))
        {
          EXPECT_TRUE (explained_by (l, i, r.out))
              << "output of " << r.out.size () << " bytes";
          return;
        }
    ADD_FAILURE () << "unexpected diagnostics: " << r.err;
  }
};

TEST_F (FaultLoop, EveryReadFails)
{
  const std::vector<Loop_case> cases = {
    {"backward scan and copy", {"-n", "200", a, b}, {},
     {{a, last_lines (a_data, 200)}, {b, last_lines (b_data, 200)}}},
    {"pipe and file", {"-n", "3", "-", b}, a_data + a_data,
     {{"standard input", last_lines (a_data, 3)}, {b, last_lines (b_data, 3)}}},
    {"bytes of a pipe", {"-c", "9000", "-", b}, a_data,
     {{"standard input", last_bytes (a_data, 9000)},
      {b, last_bytes (b_data, 9000)}}},
    {"from a line", {"-n", "+200", a, b}, {},
     {{a, from_line (a_data, 200)}, {b, from_line (b_data, 200)}}},
    {"from a byte", {"-c", "+2", a, b}, {},
     {{a, from_byte (a_data, 2)}, {b, from_byte (b_data, 2)}}},
    {"from a byte of a pipe", {"-c", "+20000", "-"}, a_data,
     {{"standard input", from_byte (a_data, 20000)}}},
    {"last bytes read as a stream",
     {"---presume-input-pipe", "-c", "20000", a, b}, {},
     {{a, last_bytes (a_data, 20000)}, {b, last_bytes (b_data, 20000)}}},
  };
  for (const auto &c : cases)
    {
      int faulted = loop (c, "read:", [&] (const Layout &l, const Result &r) {
        check_read_error (c, l, r);
      });
      if (faulted >= 0)
        {
          EXPECT_GE (faulted, 3) << c.what;
        }
    }
}

TEST_F (FaultLoop, EveryPipeBufferAllocationFails)
{
  const std::string input = a_data + a_data;
  const std::vector<Loop_case> cases = {
    {"lines", {"-n", "100000", "-", b}, input,
     {{"standard input", input}, {b, b_data}}},
    {"bytes", {"-c", "100000", "-", b}, input,
     {{"standard input", input}, {b, b_data}}},
    {"lines read as a stream", {"---presume-input-pipe", "-n", "1000", a, b},
     {}, {{a, a_data}, {b, b_data}}},
  };
  for (const auto &c : cases)
    {
      // after=fstat: the C++ runtime makes a large allocation of its own
      // before main.
      int faulted = loop (c, "malloc:minsize=8192,after=fstat,",
                          [&] (const Layout &l, const Result &r) {
        EXPECT_EQ (r.err, diag ("memory exhausted"));
        // Nothing of a stream is printed before its end: the output stops
        // right before one section's data.
        bool at_a_section = false;
        for (std::size_t i = 0; i < l.begin.size (); i++)
          at_a_section |= r.out == l.full.substr (0, l.begin[i]);
        EXPECT_TRUE (at_a_section) << "output of " << r.out.size () << " bytes";
      });
      if (faulted >= 0)
        {
          EXPECT_GE (faulted, 4) << c.what;
        }
    }
}

TEST_F (FaultLoop, EveryWriteFails)
{
  const Loop_case c{"two files", {"-n", "200", a, b}, {},
                    {{a, last_lines (a_data, 200)},
                     {b, last_lines (b_data, 200)}}};
  int faulted = loop (c, "fwrite:errno=ENOSPC,",
                      [&] (const Layout &l, const Result &r) {
    EXPECT_EQ (r.err, diag ("write error: " + sys (ENOSPC)));
    EXPECT_LT (r.out.size (), l.full.size ());
    EXPECT_EQ (l.full.compare (0, r.out.size (), r.out), 0)
        << "output of " << r.out.size () << " bytes is no prefix";
  });
  if (faulted >= 0)
    {
      EXPECT_GE (faulted, 3);
    }
}

}  // namespace
