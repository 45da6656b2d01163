// Running the built program (or any command) from tests: one-shot runs with
// captured output, and background children for follow tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lorp_test {

// The command that runs programs built for another machine (empty when
// they run here): LORP_TEST_EMULATOR, or the build's emulator.  Programs
// built for the same machine as the tests are started through it.
std::vector<std::string> emulator ();
// The command line that runs argv here: argv itself, or the emulator's
// for a program built for another machine (in which the program keeps the
// name argv[0]).  run () and Child do this themselves; this is for tests
// that fork and exec on their own.
std::vector<std::string> command_for (const std::vector<std::string> &argv);
// Standard error of a program that a signal ended, without the line that
// the emulator adds about it ("qemu: uncaught target signal 6 ...").
std::string without_emulator_notice (std::string err);
// How many times longer than natively the tests wait for a program to get
// something done: LORP_TEST_DEADLINE_FACTOR, else 4 under an emulator.
int deadline_factor ();
// Try pred every few milliseconds until it holds or the deadline (times
// deadline_factor ()) passes; true if it held.  For conditions outside a
// Child's output (Child::wait_for reads that meanwhile).
bool eventually (const std::function<bool ()> &pred,
                 std::chrono::milliseconds deadline
                 = std::chrono::seconds (10));

// Path of the lorp binary under test.
std::string lorp_binary ();

struct Run_options
{
  // Data written to the child's standard input through a pipe.
  std::optional<std::string> input;
  // Use this file as standard input instead (opened read-only).
  std::optional<std::string> stdin_file;
  // Close descriptor 0 / 1 in the child before exec.
  bool close_stdin = false;
  bool close_stdout = false;
  // Use this file as standard output instead of a capturing pipe.
  std::optional<std::string> stdout_file;
  // A Child's standard output goes to a regular file of its own, which
  // out () reads as it grows: a program's output to a file, not a pipe.
  bool output_in_a_file = false;
  // Variables set (or, with an empty optional, removed) on top of the
  // inherited environment.  LC_ALL=C is set unless overridden here.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
  // Called in the child after fork, before exec (drop privileges, ...).
  std::function<void ()> in_child;
  // Deadline for the whole run (times deadline_factor ()); the child is
  // killed when it passes.
  std::chrono::milliseconds timeout{std::chrono::seconds (30)};
};

struct Result
{
  std::string out;
  std::string err;
  // Exit status, or -1 when the child died from a signal.
  int status = -1;
  // The signal that ended the child, or 0.
  int signal = 0;
  bool timed_out = false;
};

// Run argv[0] (resolved through PATH when it has no slash) with argv.
Result run (const std::vector<std::string> &argv, const Run_options &opts = {});
// Run lorp with the given arguments.
Result run_lorp (const std::vector<std::string> &args,
                 const Run_options &opts = {});

// A background child whose standard output and error are collected as they
// arrive.  Killed and reaped on destruction.
class Child
{
public:
  Child (const std::vector<std::string> &argv, const Run_options &opts = {});
  ~Child ();
  Child (const Child &) = delete;
  Child &operator= (const Child &) = delete;

  pid_t pid () const { return pid_; }
  // Write to the child's standard input (only with opts.input set, even "").
  void write_stdin (const std::string &data);
  void close_stdin ();

  // Collect what is available now, without waiting.
  void poll ();
  // Wait until pred(out, err) holds or the deadline (times
  // deadline_factor ()) passes; true if it held.
  bool wait_for (const std::function<bool (const std::string &,
                                           const std::string &)> &pred,
                 std::chrono::milliseconds deadline
                 = std::chrono::seconds (10));
  // Wait until the output so far contains text.
  bool wait_for_out (const std::string &text,
                     std::chrono::milliseconds deadline
                     = std::chrono::seconds (10));
  bool wait_for_err (const std::string &text,
                     std::chrono::milliseconds deadline
                     = std::chrono::seconds (10));
  // Wait for the child to exit; false if it did not within the deadline.
  bool wait_exit (std::chrono::milliseconds deadline
                  = std::chrono::seconds (10));
  // Send a signal (default SIGTERM) and reap the child.
  void kill_and_reap (int sig = 15);

  const std::string &out () const { return out_; }
  const std::string &err () const { return err_; }
  // Valid after wait_exit or kill_and_reap.
  int status () const { return status_; }
  int term_signal () const { return signal_; }
  bool exited () const { return reaped_; }

private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  // The reading end of output_in_a_file's file, or -1.
  int out_file_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
  int signal_ = 0;
  bool reaped_ = false;
  void reap (int wstatus);
  void pump_all (int timeout_ms);
};

// Convenience: a Child running lorp.
std::unique_ptr<Child> start_lorp (const std::vector<std::string> &args,
                                   const Run_options &opts = {});

// The follow tests run twice: in lorp's default mode, which waits for
// events between passes, and in the polling mode, chosen by
// LORP_TEST_POLLING=1 in the test's environment.  In the polling mode
// run_lorp and start_lorp give lorp ---disable-inotify, before a "--" or
// else after the other arguments.  A lorp built without the kernel's
// change reports (LORP_PORTABLE) is in the polling mode either way.
bool polling_mode ();
// Whether lorp was built with the kernel's change reports (inotify, and a
// pidfd for --pid): tests of what only they give skip where it was not.
bool built_with_events ();
std::vector<std::string> in_test_mode (const std::vector<std::string> &args);

// How many of process pid's descriptors refer to the file that path named
// when it was opened (also once it has been removed), as /proc shows them.
int descriptors_on (pid_t pid, const std::string &path);
// All of its descriptors.
int descriptors (pid_t pid);

}  // namespace lorp_test
