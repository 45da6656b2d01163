/*
 * Finds out by experiment what the current machine or emulator supports. Each public function
 * keeps its answer in a function-local static, so its probe runs once per process, on the first
 * call, and later calls cost nothing. A probe whose own set-up fails answers false, the same as a
 * missing ability.
 */
#include "tests/support/emulation.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/files.hpp"

namespace lorp_test {

namespace {

bool
can_exec_itself ()
{
  char self[PATH_MAX];
  const ssize_t n = readlink ("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return false;
  self[n] = '\0';
  const pid_t pid = fork ();
  if (pid < 0)
    return false;
  if (pid == 0)
    {
      // The list of tests must not mix with this process's own output.
      const int null = open ("/dev/null", O_WRONLY);
      dup2 (null, 1);
      dup2 (null, 2);
      // A test program lists its tests and ends.
      execl (self, self, "--gtest_list_tests", "--gtest_filter=-*",
             static_cast<char *> (nullptr));
      // Reached only when execl fails; the non-zero status makes the parent answer false.
      _exit (127);
    }
  int status;
  while (waitpid (pid, &status, 0) < 0)
    ;
  return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

}  // namespace

const char *
death_test_style ()
{
  static const bool exec_works = can_exec_itself ();
  return exec_works ? "threadsafe" : "fast";
}

bool
reads_past_a_short_buffer ()
{
  static const bool ok = [] {
    int p[2];
    if (pipe2 (p, O_CLOEXEC) != 0)
      return false;
    static char buf[16];
    // Volatile, or the compiler sees the overflow that the kernel allows;
    // the pointer too, or a build with _FORTIFY_SOURCE (Debian's flags)
    // knows the buffer's size and stops the probe as an overflow.
    volatile std::size_t more = std::size_t (1) << 30;
    char *volatile into = buf;
    // The byte is written first so that the read cannot block, and only that one byte is stored in
    // buf, whatever length is asked for.
    const bool r = write (p[1], "x", 1) == 1 && read (p[0], into, more) == 1;
    close (p[0]);
    close (p[1]);
    return r;
  }();
  return ok;
}

bool
inotify_events_survive_a_moved_descriptor ()
{
  static const bool ok = [] {
    const int first = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (first < 0)
      return false;
    // Takes the lowest free number from 100 up; closing the first descriptor leaves only the moved
    // one to read from.
    const int fd = fcntl (first, F_DUPFD_CLOEXEC, 100);
    close (first);
    if (fd < 0)
      return false;
    Temp_dir d;
    const int wd = inotify_add_watch (fd, d.path ().c_str (), IN_CREATE);
    d.write ("probe", "");
    alignas (inotify_event) char buf[4096];
    // IN_NONBLOCK holds for the duplicate too, so a missing event gives -1 here instead of
    // hanging.
    const ssize_t n = wd < 0 ? -1 : read (fd, buf, sizeof buf);
    close (fd);
    if (n < ssize_t (sizeof (inotify_event)))
      return false;
    const auto *ev = reinterpret_cast<const inotify_event *> (buf);
    // A watch number 1 with its bytes reversed reads as 16777216 and fails the first test. The
    // length is checked before the name is touched, so a garbled length cannot lead past what was
    // read.
    return ev->wd == wd && (ev->mask & IN_CREATE) && ev->len <= n - sizeof *ev
           && std::string (ev->name) == "probe";
  }();
  return ok;
}

bool
proc_shows_calls_of_this_machine ()
{
  static const bool ok = [] {
    int p[2];
    if (pipe (p) != 0)
      return false;
    std::atomic<long> tid{0};
    std::thread waiter ([&] {
      tid = syscall (SYS_gettid);
      pollfd fd = {p[0], POLLIN, 0};
      while (poll (&fd, 1, -1) < 0 && errno == EINTR)
        continue;
    });
    // Thread ids are never 0, so 0 means that the waiter has not stored its own yet.
    while (tid == 0)
      std::this_thread::yield ();
    const std::string path = "/proc/" + std::to_string (getpid ()) + "/task/"
                             + std::to_string (tid.load ()) + "/syscall";
    bool seen = false;
    const auto end
        = std::chrono::steady_clock::now () + std::chrono::seconds (1);
    // The waiter may not have reached poll yet, and the file holds no number while it runs, so the
    // file is opened afresh until the call shows or a second has passed.
    while (!seen && std::chrono::steady_clock::now () < end)
      {
        std::ifstream f (path);
        long nr;
        if (f >> nr)
          {
#ifdef SYS_poll
            seen = nr == SYS_poll;
#endif
            // The C library may carry out poll through either system call, and some machines have
            // only ppoll.
            seen = seen || nr == SYS_ppoll;
          }
        if (!seen)
          std::this_thread::sleep_for (std::chrono::milliseconds (1));
      }
    // Sends the terminating NUL to wake the waiter, whose poll has no timeout; without it the join
    // would never return.
    if (write (p[1], "", 1) != 1)
      std::abort ();
    waiter.join ();
    close (p[0]);
    close (p[1]);
    return seen;
  }();
  return ok;
}

}  // namespace lorp_test
