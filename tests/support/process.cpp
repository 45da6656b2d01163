/*
 * Starts programs with chosen descriptors, environment and emulator, and collects what they print
 * and how they end. A run to completion and a background child share one path: spawn forks and
 * execs, pump and drain gather output through non-blocking pipes, and decode turns the wait status
 * into an exit status or a signal. Descriptors use -1 for "not there" or "ended", which is what
 * the loops test. Waits check their condition before the clock and stretch their limits by
 * deadline_factor. The lorp starters add the binary's path and the polling option before handing
 * over to the same code.
 */
#include "tests/support/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lorp_test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must come straight after the call that failed. It throws, so it is for the
// parent only; the forked child ends with _exit instead.
[[noreturn]] void
fail (const char *what)
{
  throw std::runtime_error (std::string (what) + ": " + strerror (errno));
}

// Both ends are close-on-exec. The child's dup2 copies on 0, 1 and 2 lose that flag, so the
// program gets those alone; a stray write end in another child would keep end of file from
// arriving.
void
make_pipe (int fds[2])
{
  if (pipe2 (fds, O_CLOEXEC) != 0)
    fail ("pipe");
}

std::vector<std::string>
build_env (const Run_options &opts)
{
  std::map<std::string, std::string> vars;
  for (char **e = environ; *e; e++)
    {
      const char *eq = strchr (*e, '=');
      if (eq)
        vars[std::string (*e, eq - *e)] = eq + 1;
    }
  // Set after the inherited variables and before opts.env, so messages are in the C locale unless
  // a test names another LC_ALL, or removes it with an entry that has no value.
  vars["LC_ALL"] = "C";
  for (const auto &[k, v] : opts.env)
    {
      if (v)
        vars[k] = *v;
      else
        vars.erase (k);
    }
  std::vector<std::string> env;
  for (const auto &[k, v] : vars)
    env.push_back (k + "=" + v);
  return env;
}

// The ELF machine of an executable file, or -1 for anything else (a
// script, a missing file).
int
elf_machine (const std::string &path)
{
  // Twenty bytes reach just past the two-byte machine field at offset 18. Little-endian x86-64 has
  // 0x3e, 0x00 there, which gives 0 << 8 | 62 = 62. A shorter file counts as no ELF file.
  unsigned char h[20];
  const int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  const bool whole = read (fd, h, sizeof h) == ssize_t (sizeof h);
  close (fd);
  if (!whole || memcmp (h, "\x7f" "ELF", 4) != 0)
    return -1;
  // EI_DATA: 2 is big-endian.
  return h[5] == 2 ? h[18] << 8 | h[19] : h[19] << 8 | h[18];
}

// A program built for the same machine as these tests is one of the
// target's: lorp, the probes, a link to one of them.
bool
is_target_program (const std::string &path)
{
  // Read once per process. If it is -1, no program counts as the target's; without that test, a
  // script (-1 as well) would match.
  static const int mine = elf_machine ("/proc/self/exe");
  return mine >= 0 && elf_machine (path) == mine;
}

// Where execvp would find name, with the PATH the child gets.
std::string
resolve (const std::string &name, const std::vector<std::string> &env)
{
  if (name.find ('/') != std::string::npos)
    return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string &e : env)
    if (e.starts_with ("PATH="))
      path = e.substr (5);
  std::istringstream dirs (path);
  for (std::string dir; std::getline (dirs, dir, ':');)
    {
      const std::string candidate = (dir.empty () ? "." : dir) + "/" + name;
      if (access (candidate.c_str (), X_OK) == 0)
        return candidate;
    }
  // Nothing found: the bare name goes back, and the exec reports the failure.
  return name;
}

// The emulator's command line for argv: the program keeps the name it was
// invoked by (-0), and a preloaded library is meant for the program, not
// for the emulator (-E).
std::vector<std::string>
emulated (const std::vector<std::string> &argv, std::vector<std::string> &env)
{
  // With the emulator "emu -x", argv {"prog", "-n", "1"} and LD_PRELOAD=p.so in env, the result is
  // emu -x -0 prog -E LD_PRELOAD=p.so /usr/bin/prog -n 1, if prog is found there. Changes env as
  // well, so the caller must start the command with the changed one.
  std::vector<std::string> r = emulator ();
  r.insert (r.end (), {"-0", argv[0]});
  for (auto it = env.begin (); it != env.end ();)
    if (it->starts_with ("LD_PRELOAD="))
      {
        r.insert (r.end (), {"-E", *it});
        it = env.erase (it);
      }
    else
      ++it;
  r.push_back (resolve (argv[0], env));
  r.insert (r.end (), argv.begin () + 1, argv.end ());
  return r;
}

// Fork and exec; fills the parent's ends of the pipes.
pid_t
spawn (const std::vector<std::string> &argv, const Run_options &opts,
       int *in_fd, int *out_fd, int *err_fd)
{
  // A pair left at -1 means no pipe was asked for; the caller's descriptor for it then keeps its
  // value.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
  if (opts.input)
    make_pipe (in);
  if (!opts.stdout_file && !opts.close_stdout)
    make_pipe (out);
  make_pipe (err);

  std::vector<std::string> env = build_env (opts);
  std::vector<std::string> argv_copy = argv;
  if (!emulator ().empty () && is_target_program (resolve (argv[0], env)))
    argv_copy = emulated (argv, env);
  // These arrays point into the strings of env and argv_copy, so neither may change from here
  // until the exec.
  std::vector<char *> envp, args;
  for (auto &s : env)
    envp.push_back (s.data ());
  envp.push_back (nullptr);
  for (auto &s : argv_copy)
    args.push_back (s.data ());
  args.push_back (nullptr);

  pid_t pid = fork ();
  if (pid < 0)
    fail ("fork");
  // An ignored signal stays ignored across exec, and run and Child ignore SIGPIPE in this process;
  // hence the reset first thing in the child.
  if (pid == 0)
    {
      // Child: set up descriptors 0, 1 and 2, then exec.
      signal (SIGPIPE, SIG_DFL);
      if (opts.input)
        dup2 (in[0], 0);
      else if (opts.stdin_file)
        {
          int fd = open (opts.stdin_file->c_str (), O_RDONLY);
          if (fd < 0)
            _exit (125);
          dup2 (fd, 0);
          close (fd);
        }
      else if (!opts.close_stdin)
        {
          int fd = open ("/dev/null", O_RDONLY);
          dup2 (fd, 0);
          close (fd);
        }
      if (opts.close_stdin)
        close (0);

      // A file wins over close_stdout, and both win over the pipe, matching the condition under
      // which the pipe was made above.
      if (opts.stdout_file)
        {
          int fd = open (opts.stdout_file->c_str (),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0)
            _exit (125);
          dup2 (fd, 1);
          close (fd);
        }
      else if (opts.close_stdout)
        close (1);
      else
        dup2 (out[1], 1);
      dup2 (err[1], 2);

      // After the opens, so relative stdin_file and stdout_file names count from the parent's
      // directory. in_child comes last, with descriptors and directory in place, and may give up
      // rights that the opens needed.
      if (!opts.cwd.empty () && chdir (opts.cwd.c_str ()) != 0)
        _exit (125);
      if (opts.in_child)
        opts.in_child ();
      // execvp searches the PATH of environ, so the child's environment has to be installed before
      // the search. Status 127 means the exec failed, 125 that the setup before it did.
      if (argv_copy[0].find ('/') != std::string::npos)
        execve (args[0], args.data (), envp.data ());
      else
        {
          environ = envp.data ();
          execvp (args[0], args.data ());
        }
      _exit (127);
    }

  // The parent drops the child's ends: while it held a write end of out or err itself, reading
  // them would never reach end of file.
  if (opts.input)
    {
      close (in[0]);
      *in_fd = in[1];
    }
  if (out[0] >= 0)
    {
      close (out[1]);
      *out_fd = out[0];
    }
  close (err[1]);
  *err_fd = err[0];
  return pid;
}

// Read what is available on fd into s; false at end of file.
bool
drain (int fd, std::string &s)
{
  char buf[65536];
  for (;;)
    {
      ssize_t n = read (fd, buf, sizeof buf);
      if (n > 0)
        {
          s.append (buf, n);
          continue;
        }
      if (n == 0)
        return false;
      if (errno == EINTR)
        continue;
      // EAGAIN means emptied but still open, which is why pipes must be non-blocking here. Other
      // errors count as the end. For a regular file, the end is only where it stops now: a later
      // call picks up what has been appended.
      return errno == EAGAIN;
    }
}

void
set_nonblocking (int fd)
{
  if (fd >= 0)
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
}

// Wait up to timeout for readable data on the open ones of fds; collect it.
void
pump (int *out_fd, std::string &out, int *err_fd, std::string &err,
      int timeout_ms)
{
  struct pollfd p[2];
  int n = 0;
  if (*out_fd >= 0)
    p[n++] = {*out_fd, POLLIN, 0};
  if (*err_fd >= 0)
    p[n++] = {*err_fd, POLLIN, 0};
  // Sleeps even with nothing left to watch, so that callers looping until the child exits don't
  // spin.
  if (n == 0)
    {
      if (timeout_ms > 0)
        usleep (timeout_ms * 1000);
      return;
    }
  if (poll (p, n, timeout_ms) <= 0)
    return;
  // Either stream may be the one that woke poll; draining the other just meets EAGAIN. The -1
  // tells the callers that the stream has ended.
  if (*out_fd >= 0 && !drain (*out_fd, out))
    {
      close (*out_fd);
      *out_fd = -1;
    }
  if (*err_fd >= 0 && !drain (*err_fd, err))
    {
      close (*err_fd);
      *err_fd = -1;
    }
}

// An exit gives its status and signal 0, a death by signal gives status -1 and the signal's
// number.
void
decode (int wstatus, int *status, int *sig)
{
  if (WIFEXITED (wstatus))
    {
      *status = WEXITSTATUS (wstatus);
      *sig = 0;
    }
  else if (WIFSIGNALED (wstatus))
    {
      *status = -1;
      *sig = WTERMSIG (wstatus);
    }
}

}  // namespace

// A variable that is set but empty still overrides the built-in setting and turns emulation off.
// Words are split at white space, with no quoting.
std::vector<std::string>
emulator ()
{
  const char *setting = getenv ("LORP_TEST_EMULATOR");
  std::istringstream words (setting ? setting : LORP_TEST_EMULATOR);
  std::vector<std::string> r;
  for (std::string w; words >> w;)
    r.push_back (w);
  return r;
}

// Cuts the notice only when it starts a line and that line is the last, newline included:
// "a\nqemu: uncaught target signal 6\n" becomes "a\n". The same words in the middle of the output
// stay.
std::string
without_emulator_notice (std::string err)
{
  static const std::string notice = "qemu: uncaught target signal ";
  if (emulator ().empty ())
    return err;
  const std::size_t at = err.rfind (notice);
  if (at != std::string::npos && (at == 0 || err[at - 1] == '\n')
      && err.find ('\n', at) == err.size () - 1)
    err.erase (at);
  return err;
}

std::vector<std::string>
command_for (const std::vector<std::string> &argv)
{
  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    env.push_back (*e);
  if (emulator ().empty () || !is_target_program (resolve (argv[0], env)))
    return argv;
  return emulated (argv, env);
}

// A setting that is zero, negative or not a number is ignored. Under an emulator the default makes
// a 10 s deadline 40 s.
int
deadline_factor ()
{
  const char *setting = getenv ("LORP_TEST_DEADLINE_FACTOR");
  if (setting && atoi (setting) > 0)
    return atoi (setting);
  return emulator ().empty () ? 1 : 4;
}

bool
eventually (const std::function<bool ()> &pred,
            std::chrono::milliseconds deadline)
{
  const auto end = Clock::now () + deadline * deadline_factor ();
  while (!pred ())
    {
      if (Clock::now () > end)
        return false;
      usleep (2000);
    }
  return true;
}

std::string
lorp_binary ()
{
  const char *override_path = getenv ("LORP_TEST_BINARY");
  return override_path && *override_path ? override_path : LORP_BINARY;
}

// Feeds, drains and reaps in one loop: writing all the input first could deadlock, with the child
// blocked on a full output pipe and this process on a full input pipe.
Result
run (const std::vector<std::string> &argv, const Run_options &opts)
{
  // A child that dies early must not kill the test with SIGPIPE.
  signal (SIGPIPE, SIG_IGN);
  int in_fd = -1, out_fd = -1, err_fd = -1;
  pid_t pid = spawn (argv, opts, &in_fd, &out_fd, &err_fd);
  Result r;
  set_nonblocking (in_fd);
  set_nonblocking (out_fd);
  set_nonblocking (err_fd);

  std::size_t written = 0;
  const std::string input = opts.input.value_or ("");
  // Empty input still means a pipe; closing it at once gives the child end of file.
  if (in_fd >= 0 && input.empty ())
    {
      close (in_fd);
      in_fd = -1;
    }
  const auto deadline = Clock::now () + opts.timeout * deadline_factor ();
  int wstatus = 0;
  bool reaped = false;
  // An exit alone isn't enough, as the pipes may still hold output. A grandchild that keeps one
  // open holds the loop until the deadline; then timed_out is set, yet the status already reaped
  // stands.
  while (!reaped || out_fd >= 0 || err_fd >= 0)
    {
      if (in_fd >= 0)
        {
          ssize_t n = write (in_fd, input.data () + written,
                             input.size () - written);
          if (n > 0)
            written += n;
          // A child that stops reading makes the write fail with EPIPE; that ends the feeding but
          // isn't an error of the run.
          if ((n < 0 && errno != EAGAIN) || written == input.size ())
            {
              close (in_fd);
              in_fd = -1;
            }
        }
      // pump doesn't watch for room in the input pipe, so the wait is short while input remains.
      pump (&out_fd, r.out, &err_fd, r.err, in_fd >= 0 ? 1 : 20);
      if (!reaped && waitpid (pid, &wstatus, WNOHANG) == pid)
        reaped = true;
      if (Clock::now () > deadline)
        {
          r.timed_out = true;
          if (!reaped)
            {
              kill (pid, SIGKILL);
              waitpid (pid, &wstatus, 0);
              reaped = true;
            }
          break;
        }
    }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0)
      close (fd);
  decode (wstatus, &r.status, &r.signal);
  if (r.signal)
    r.err = without_emulator_notice (r.err);
  return r;
}

namespace {

bool
polling_asked ()
{
  const char *v = getenv ("LORP_TEST_POLLING");
  return v && strcmp (v, "1") == 0;
}

}  // namespace

bool
built_with_events ()
{
#if LORP_PORTABLE
  return false;
#else
  return true;
#endif
}

bool
polling_mode ()
{
  return !built_with_events () || polling_asked ();
}

// The option must precede "--", after which it would be an operand: {"-F", "--", "f"} becomes
// {"-F", "---disable-inotify", "--", "f"}. Without "--" it goes at the end.
std::vector<std::string>
in_test_mode (const std::vector<std::string> &args)
{
  if (!polling_asked ())
    return args;
  std::vector<std::string> r = args;
  auto end_of_options = std::find (r.begin (), r.end (), "--");
  r.insert (end_of_options, "---disable-inotify");
  return r;
}

Result
run_lorp (const std::vector<std::string> &args, const Run_options &opts)
{
  std::vector<std::string> argv{lorp_binary ()};
  const std::vector<std::string> moded = in_test_mode (args);
  argv.insert (argv.end (), moded.begin (), moded.end ());
  return run (argv, opts);
}

Child::Child (const std::vector<std::string> &argv, const Run_options &opts)
{
  signal (SIGPIPE, SIG_IGN);
  Run_options o = opts;
  int writer = -1;
  if (opts.output_in_a_file)
    {
      // Unlinked at once; the child opens it again through the descriptor
      // it inherits (until its exec).
      char path[] = "/tmp/lorp-test-out.XXXXXX";
      writer = mkostemp (path, O_CLOEXEC);
      if (writer < 0)
        fail ("mkstemp");
      // A second open rather than a dup: the reader has its own offset, so reading doesn't move
      // the place where the child writes.
      out_file_ = open (path, O_RDONLY | O_CLOEXEC);
      unlink (path);
      if (out_file_ < 0)
        fail ("open the output file");
      o.stdout_file = "/proc/self/fd/" + std::to_string (writer);
    }
  pid_ = spawn (argv, o, &in_fd_, &out_fd_, &err_fd_);
  // Only after spawn: the child's /proc/self/fd path needs this descriptor open at the fork.
  if (writer >= 0)
    close (writer);
  set_nonblocking (out_fd_);
  set_nonblocking (err_fd_);
}

// Collect what the pipes bring within timeout_ms, and what the output
// file has gained (a regular file is always readable: no poll waits for
// it, it is read after each wait).
void
Child::pump_all (int timeout_ms)
{
  pump (&out_fd_, out_, &err_fd_, err_, timeout_ms);
  if (out_file_ >= 0)
    (void)drain (out_file_, out_);
}

Child::~Child ()
{
  if (!reaped_)
    kill_and_reap (SIGKILL);
  for (int fd : {in_fd_, out_fd_, err_fd_, out_file_})
    if (fd >= 0)
      close (fd);
}

// The pipe is left blocking, so this waits while it is full, without collecting output meanwhile.
// After close_stdin it does nothing; a child that is gone makes it throw.
void
Child::write_stdin (const std::string &data)
{
  std::size_t done = 0;
  while (in_fd_ >= 0 && done < data.size ())
    {
      ssize_t n = write (in_fd_, data.data () + done, data.size () - done);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          fail ("write to child");
        }
      done += n;
    }
}

void
Child::close_stdin ()
{
  if (in_fd_ >= 0)
    close (in_fd_);
  in_fd_ = -1;
}

void
Child::poll ()
{
  pump_all (0);
}

// pred sees all output since the start, not just what is new, so text that came before the call
// satisfies it at once.
bool
Child::wait_for (const std::function<bool (const std::string &,
                                           const std::string &)> &pred,
                 std::chrono::milliseconds deadline)
{
  const auto end = Clock::now () + deadline * deadline_factor ();
  for (;;)
    {
      pump_all (0);
      if (pred (out_, err_))
        return true;
      if (Clock::now () > end)
        return false;
      pump_all (10);
    }
}

bool
Child::wait_for_out (const std::string &text,
                     std::chrono::milliseconds deadline)
{
  return wait_for ([&] (const std::string &o, const std::string &) {
    return o.find (text) != std::string::npos;
  }, deadline);
}

bool
Child::wait_for_err (const std::string &text,
                     std::chrono::milliseconds deadline)
{
  return wait_for ([&] (const std::string &, const std::string &e) {
    return e.find (text) != std::string::npos;
  }, deadline);
}

// Once this is set, nothing signals or waits for the pid again; the system may have given it to
// another process.
void
Child::reap (int wstatus)
{
  reaped_ = true;
  decode (wstatus, &status_, &signal_);
}

// Keeps pumping while it waits, so a child with much to say can't hang on a full pipe. On false
// the child is still running and can be waited for again.
bool
Child::wait_exit (std::chrono::milliseconds deadline)
{
  const auto end = Clock::now () + deadline * deadline_factor ();
  while (!reaped_)
    {
      int wstatus;
      if (waitpid (pid_, &wstatus, WNOHANG) == pid_)
        {
          reap (wstatus);
          break;
        }
      if (Clock::now () > end)
        return false;
      pump_all (10);
    }
  // Collect the rest of the output (the pipes close with the child, unless
  // a grandchild holds them).
  const auto drain_end = Clock::now () + std::chrono::seconds (2);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now () < drain_end)
    pump_all (10);
  // Needed for an output file: the loop above watches the pipes only and may not have run at all.
  pump_all (0);
  return true;
}

// Waits without a deadline, so a signal that the child catches or ignores holds the caller until
// the child ends some other way.
void
Child::kill_and_reap (int sig)
{
  if (reaped_)
    return;
  kill (pid_, sig);
  int wstatus;
  while (waitpid (pid_, &wstatus, 0) < 0 && errno == EINTR)
    ;
  reap (wstatus);
  poll ();
}

std::unique_ptr<Child>
start_lorp (const std::vector<std::string> &args, const Run_options &opts)
{
  std::vector<std::string> argv{lorp_binary ()};
  const std::vector<std::string> moded = in_test_mode (args);
  argv.insert (argv.end (), moded.begin (), moded.end ());
  return std::make_unique<Child> (argv, opts);
}

namespace
{
// Counts the descriptors PID holds open that COUNTS accepts (given the
// link's path below /proc/PID/fd); -1 where the folder cannot be read.
template <typename Pred>
int
count_descriptors (pid_t pid, Pred counts)
{
  const std::string dir = "/proc/" + std::to_string (pid) + "/fd";
  DIR *d = opendir (dir.c_str ());
  if (!d)
    return -1;
  int n = 0;
  while (dirent *e = readdir (d))
    if (e->d_name[0] != '.')
      n += counts (dir + "/" + e->d_name);
  closedir (d);
  return n;
}
}  // namespace

int
descriptors_on (pid_t pid, const std::string &path)
{
  // The kernel's link text is the file's present absolute path, with " (deleted)" added once it is
  // unlinked. So path must be absolute and free of symbolic links, and a renamed file counts under
  // its new name.
  return count_descriptors (pid, [&path] (const std::string &link) {
    char target[PATH_MAX];
    const ssize_t len = readlink (link.c_str (), target, sizeof target - 1);
    if (len <= 0)
      return false;
    const std::string t (target, len);
    return t == path || t == path + " (deleted)";
  });
}

int
descriptors (pid_t pid)
{
  return count_descriptors (pid, [] (const std::string &) { return true; });
}

}  // namespace lorp_test
