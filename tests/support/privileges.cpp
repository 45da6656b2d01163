/*
 * Drops a process to an unprivileged uid and gid, and uses a forked child to probe whether that
 * user can execute the binary under test, so that the caller itself stays root.
 */
#include "tests/support/privileges.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/process.hpp"

namespace lorp_test {

void
become_nobody ()
{
  // The groups and the gid must go first: once setuid has given up root, the kernel would refuse
  // both changes.
  if (setgroups (0, nullptr) != 0 || setgid (nobody_gid) != 0
      || setuid (nobody_uid) != 0)
    _exit (126);
}

std::string
why_nobody_cannot_run_lorp ()
{
  if (geteuid () != 0)
    return "the tests do not run as root, so they cannot drop privileges";
  const std::string binary = lorp_binary ();
  pid_t pid = fork ();
  if (pid == 0)
    {
      become_nobody ();
      _exit (access (binary.c_str (), X_OK) == 0 ? 0 : 1);
    }
  int status = 0;
  if (pid < 0 || waitpid (pid, &status, 0) != pid)
    return "cannot fork to check the binary's permissions";
  if (!WIFEXITED (status) || WEXITSTATUS (status) == 126)
    return "cannot switch to the unprivileged user";
  if (WEXITSTATUS (status) != 0)
    return "an unprivileged user cannot reach " + binary
           + " (a private directory on its path)";
  return "";
}

}  // namespace lorp_test
