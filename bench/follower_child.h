/* The follower that a probe measures, run as a child whose standard output
   is a pipe the probe reads.  Each probe defines die (), which reports a
   failed call and ends the probe.  */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static pid_t child = -1;
static int out_fd = -1;

static void die (const char *what);

/* Start argv[0] with argv, its output into out_fd.  Many files need many
   descriptors: the follower gets the hard limit.  When out_file is not
   null, the follower writes to that regular file (created empty) and
   out_fd reads it from its start; otherwise to a pipe, and a pipe_size
   other than 0 is asked for it, so that the probe's own delays do not
   stall the follower's writes.  name prefixes the message of a failed
   exec.  */
static void
start_follower_to (const char *name, char **argv, int pipe_size,
                   const char *out_file)
{
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max)
    {
      rl.rlim_cur = rl.rlim_max;
      setrlimit (RLIMIT_NOFILE, &rl);
    }
  int p[2];
  if (out_file)
    {
      p[1] = open (out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      p[0] = open (out_file, O_RDONLY);
      if (p[0] < 0 || p[1] < 0)
        die (out_file);
    }
  else
    {
      if (pipe (p) != 0)
        die ("pipe");
      if (pipe_size != 0)
        fcntl (p[0], F_SETPIPE_SZ, pipe_size);
    }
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

static void
start_follower (const char *name, char **argv, int pipe_size)
{
  start_follower_to (name, argv, pipe_size, NULL);
}
