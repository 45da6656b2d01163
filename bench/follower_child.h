/* The follower that a probe measures, run as a child whose standard output
   is a pipe the probe reads.  Each probe defines die (), which reports a
   failed call and ends the probe.  */
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static pid_t child = -1;
static int out_fd = -1;

static void die (const char *what);

/* Start argv[0] with argv, its output into out_fd.  Many files need many
   descriptors: the follower gets the hard limit.  A pipe_size other than
   0 is asked for the pipe, so that the probe's own delays do not stall
   the follower's writes.  name prefixes the message of a failed exec.  */
static void
start_follower (const char *name, char **argv, int pipe_size)
{
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max)
    {
      rl.rlim_cur = rl.rlim_max;
      setrlimit (RLIMIT_NOFILE, &rl);
    }
  int p[2];
  if (pipe (p) != 0)
    die ("pipe");
  if (pipe_size != 0)
    fcntl (p[0], F_SETPIPE_SZ, pipe_size);
  child = fork ();
  if (child < 0)
    die ("fork");
  if (child == 0)
    {
      dup2 (p[1], STDOUT_FILENO);
      close (p[0]);
      close (p[1]);
      execv (argv[0], argv);
      fprintf (stderr, "%s: %s: %s\n", name, argv[0], strerror (errno));
      _exit (127);
    }
  close (p[1]);
  out_fd = p[0];
}
