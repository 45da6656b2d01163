/* Measures lorp while it follows files.

   follow_probe latency SAMPLES INTERVAL FILE -- LORP ARGS...
     Starts LORP ARGS... FILE with its standard output on a pipe, then
     SAMPLES times: waits a random time below INTERVAL seconds (so that the
     appends fall at every phase of the polling loop), appends one numbered
     line and times how long it takes to come out of the pipe.  Prints
     {"latency_ms": [...]}.

   follow_probe idle SECONDS NFILES DIR -- LORP ARGS...
     Creates NFILES empty files in DIR, starts LORP ARGS... with them, waits
     for the headers of the initial output, then measures the CPU time the
     process uses over SECONDS seconds of idle following.  Prints
     {"seconds": S, "cpu_ms": C, "tick_cpu_ms": T, "files": N}: C from the
     scheduler's nanosecond count (/proc/PID/schedstat), T from utime+stime
     (/proc/PID/stat, in clock ticks) as a cross-check.

   follow_probe busy SECONDS RATE NFILES DIR -- LORP ARGS...
     Creates NFILES empty files in DIR, starts LORP ARGS... with them (ARGS
     should hold -q, so that the output is the appended lines alone), and
     appends RATE numbered lines of 80 bytes a second, each in a write of
     its own, to the last of them for SECONDS seconds, while it reads the
     output.  Every line must come out exactly once and in order.  Prints
     {"seconds": S, "cpu_ms": C, "tick_cpu_ms": T, "lines": L, "rate": R,
     "files": N}: lorp's CPU time from the first append until the last
     line was out.  */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "follower_child.h"

static void
die (const char *what)
{
  fprintf (stderr, "follow_probe: %s: %s\n", what, strerror (errno));
  if (child > 0)
    {
      kill (child, SIGKILL);
      waitpid (child, NULL, 0);
    }
  exit (1);
}

static double
now (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return (double) ts.tv_sec + (double) ts.tv_nsec / 1e9;
}

/* Reads what is available within TIMEOUT seconds into BUF (appending at
   *LEN, at most CAP bytes kept; older bytes are dropped from the front).
   Returns 0 on timeout, -1 when lorp's output ended, else the bytes read.  */
static ssize_t
read_some (char *buf, size_t *len, size_t cap, double timeout)
{
  struct pollfd pfd = {out_fd, POLLIN, 0};
  int ms = timeout <= 0 ? 0 : (int) (timeout * 1000) + 1;
  int r = poll (&pfd, 1, ms);
  if (r < 0)
    {
      if (errno == EINTR)
        return 0;
      die ("poll");
    }
  if (r == 0)
    return 0;
  if (*len == cap)
    {
      memmove (buf, buf + cap / 2, cap - cap / 2);
      *len = cap - cap / 2;
    }
  ssize_t n = read (out_fd, buf + *len, cap - *len);
  if (n < 0)
    {
      if (errno == EINTR)
        return 0;
      die ("read");
    }
  if (n == 0)
    return -1;
  *len += (size_t) n;
  return n;
}

static void
stop_child (void)
{
  kill (child, SIGTERM);
  int status;
  waitpid (child, &status, 0);
  child = -1;
}

/* Waits until a whole line TEXT has come out; returns the time it arrived.  */
static double
wait_for_line (const char *text, double deadline, char *buf, size_t *len,
               size_t cap)
{
  size_t tlen = strlen (text);
  for (;;)
    {
      /* Look for "\nTEXT\n" or TEXT at the start of the buffer.  */
      for (char *p = buf; (p = memmem (p, *len - (size_t) (p - buf), text,
                                       tlen)) != NULL;
           p++)
        if ((p == buf || p[-1] == '\n') && p + tlen < buf + *len
            && p[tlen] == '\n')
          {
            double t = now ();
            /* Forget what has been matched.  */
            size_t used = (size_t) (p + tlen + 1 - buf);
            memmove (buf, buf + used, *len - used);
            *len -= used;
            return t;
          }
      double left = deadline - now ();
      if (left <= 0)
        {
          fprintf (stderr, "follow_probe: '%s' did not appear in time\n",
                   text);
          stop_child ();
          exit (1);
        }
      if (read_some (buf, len, cap, left) < 0)
        {
          fprintf (stderr, "follow_probe: lorp's output ended early\n");
          waitpid (child, NULL, 0);
          exit (1);
        }
    }
}

static int
latency (int argc, char **argv)
{
  /* SAMPLES INTERVAL FILE -- LORP ARGS... */
  if (argc < 6 || strcmp (argv[3], "--") != 0)
    return 2;
  int samples = atoi (argv[0]);
  double interval = atof (argv[1]);
  const char *file = argv[2];
  int fd = open (file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd < 0)
    die (file);
  char **cargv = calloc ((size_t) argc, sizeof *cargv);
  int n = 0;
  for (int i = 4; i < argc; i++)
    cargv[n++] = argv[i];
  cargv[n++] = (char *) file;
  cargv[n] = NULL;
  start_follower ("follow_probe", cargv, 0);

  enum { cap = 1 << 16 };
  static char buf[cap];
  size_t len = 0;
  double limit = 5 * interval + 10;
  char line[64];
  /* The first line only tells that lorp is in its follow loop.  */
  snprintf (line, sizeof line, "warm-up");
  dprintf (fd, "%s\n", line);
  wait_for_line (line, now () + limit + 10, buf, &len, cap);

  srand48 ((long) getpid ());
  printf ("{\"latency_ms\": [");
  for (int s = 0; s < samples; s++)
    {
      /* Keep draining while waiting, though nothing is expected.  */
      double until = now () + drand48 () * interval;
      while (now () < until)
        read_some (buf, &len, cap, until - now ());
      snprintf (line, sizeof line, "sample %d", s);
      double t0 = now ();
      dprintf (fd, "%s\n", line);
      double t1 = wait_for_line (line, t0 + limit, buf, &len, cap);
      printf ("%s%.3f", s ? ", " : "", (t1 - t0) * 1000);
      fflush (stdout);
    }
  printf ("]}\n");
  stop_child ();
  return 0;
}

/* CPU time of PID so far, in ms, from the scheduler (ns resolution) and
   from the tick counts.  */
static void
cpu_of (pid_t pid, double *sched_ms, double *tick_ms)
{
  char path[64], text[4096];
  snprintf (path, sizeof path, "/proc/%d/schedstat", (int) pid);
  FILE *f = fopen (path, "r");
  unsigned long long ns = 0;
  *sched_ms = -1;
  if (f && fscanf (f, "%llu", &ns) == 1)
    *sched_ms = (double) ns / 1e6;
  if (f)
    fclose (f);
  snprintf (path, sizeof path, "/proc/%d/stat", (int) pid);
  f = fopen (path, "r");
  if (!f || !fgets (text, sizeof text, f))
    die (path);
  fclose (f);
  /* Fields 14 and 15, counted after the parenthesised command name.  */
  char *p = strrchr (text, ')');
  unsigned long long ut = 0, st = 0;
  if (!p
      || sscanf (p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                 &ut, &st)
             != 2)
    {
      errno = EINVAL;
      die (path);
    }
  *tick_ms = (double) (ut + st) * 1000.0 / (double) sysconf (_SC_CLK_TCK);
}

static int
idle (int argc, char **argv)
{
  /* SECONDS NFILES DIR -- LORP ARGS... */
  if (argc < 5 || strcmp (argv[3], "--") != 0)
    return 2;
  double seconds = atof (argv[0]);
  int nfiles = atoi (argv[1]);
  if (chdir (argv[2]) != 0)
    die (argv[2]);
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < (rlim_t) nfiles + 64)
    {
      rl.rlim_cur = rl.rlim_max;
      setrlimit (RLIMIT_NOFILE, &rl);
    }
  char **cargv = calloc ((size_t) (argc + nfiles), sizeof *cargv);
  int n = 0;
  for (int i = 4; i < argc; i++)
    cargv[n++] = argv[i];
  for (int i = 0; i < nfiles; i++)
    {
      char name[32];
      snprintf (name, sizeof name, "f%04d", i);
      int fd = open (name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0)
        die (name);
      close (fd);
      cargv[n++] = strdup (name);
    }
  cargv[n] = NULL;
  start_follower ("follow_probe", cargv, 0);

  /* The headers are out once the loop has flushed before its first sleep:
     one '<' in each, and none in the names.  */
  enum { cap = 1 << 16 };
  static char buf[cap];
  long seen = 0, want = nfiles;
  double deadline = now () + 60;
  while (seen < want)
    {
      size_t len = 0;
      ssize_t r = read_some (buf, &len, cap, deadline - now ());
      if (r < 0 || now () > deadline)
        {
          fprintf (stderr, "follow_probe: the headers did not all appear\n");
          if (child > 0)
            stop_child ();
          return 1;
        }
      for (size_t i = 0; i < len; i++)
        seen += buf[i] == '<';
    }

  double s0, t0, s1, t1;
  double start = now ();
  cpu_of (child, &s0, &t0);
  while (now () < start + seconds)
    {
      size_t len = 0;
      if (read_some (buf, &len, cap, start + seconds - now ()) < 0)
        {
          fprintf (stderr, "follow_probe: lorp's output ended early\n");
          return 1;
        }
    }
  cpu_of (child, &s1, &t1);
  double elapsed = now () - start;
  stop_child ();
  printf ("{\"seconds\": %.3f, \"cpu_ms\": %.3f, \"tick_cpu_ms\": %.1f, "
          "\"files\": %d}\n",
          elapsed, s0 < 0 ? t1 - t0 : s1 - s0, t1 - t0, nfiles);
  return 0;
}

/* Line K of the busy file: 80 bytes with the newline.  */
static void
busy_line (long k, char *line)
{
  int n = snprintf (line, 81, "busy line %09ld ", k);
  memset (line + n, 'a' + (int) (k % 26), (size_t) (79 - n));
  line[79] = '\n';
  line[80] = '\0';
}

/* Checks the complete lines in BUF (LEN bytes) against the expected ones
   from *NEXT on, and keeps only an incomplete rest.  */
static void
check_lines (char *buf, size_t *len, long *next)
{
  char want[81];
  size_t used = 0;
  while (*len - used >= 80)
    {
      busy_line (*next, want);
      if (memcmp (buf + used, want, 80) != 0)
        {
          fprintf (stderr, "follow_probe: line %ld is wrong or missing: "
                           "'%.79s'\n", *next, buf + used);
          stop_child ();
          exit (1);
        }
      used += 80;
      ++*next;
    }
  memmove (buf, buf + used, *len - used);
  *len -= used;
}

static int
busy (int argc, char **argv)
{
  /* SECONDS RATE NFILES DIR -- LORP ARGS... */
  if (argc < 6 || strcmp (argv[4], "--") != 0)
    return 2;
  double seconds = atof (argv[0]);
  double rate = atof (argv[1]);
  int nfiles = atoi (argv[2]);
  if (nfiles < 1 || rate <= 0 || chdir (argv[3]) != 0)
    die (argv[3]);
  char **cargv = calloc ((size_t) (argc + nfiles), sizeof *cargv);
  int n = 0;
  for (int i = 5; i < argc; i++)
    cargv[n++] = argv[i];
  for (int i = 0; i < nfiles; i++)
    {
      char name[32];
      snprintf (name, sizeof name, "b%05d", i);
      int fd = open (name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0)
        die (name);
      close (fd);
      cargv[n++] = strdup (name);
    }
  cargv[n] = NULL;
  int fd = open (cargv[n - 1], O_WRONLY | O_APPEND);
  if (fd < 0)
    die (cargv[n - 1]);
  start_follower ("follow_probe", cargv, 0);

  enum { cap = 1 << 16 };
  static char buf[cap];
  size_t len = 0;
  /* Line 0 only tells that lorp is in its follow loop.  */
  char line[81];
  busy_line (0, line);
  if (write (fd, line, 80) != 80)
    die ("write");
  long next = 0;
  double deadline = now () + 120;
  while (next < 1)
    {
      if (read_some (buf, &len, cap, deadline - now ()) < 0
          || now () > deadline)
        {
          fprintf (stderr, "follow_probe: lorp did not start following\n");
          stop_child ();
          return 1;
        }
      check_lines (buf, &len, &next);
    }

  double s0, t0, s1, t1;
  cpu_of (child, &s0, &t0);
  double start = now ();
  long total = 1 + (long) (seconds * rate);
  long written = 1;
  while (written < total)
    {
      long due = 1 + (long) ((now () - start) * rate);
      for (; written < due && written < total; written++)
        {
          busy_line (written, line);
          if (write (fd, line, 80) != 80)
            die ("write");
        }
      /* Read what came while waiting for the next line's time.  */
      struct pollfd pfd = {out_fd, POLLIN, 0};
      struct timespec pause = {0, 50 * 1000};
      if (ppoll (&pfd, 1, &pause, NULL) > 0)
        {
          if (read_some (buf, &len, cap, 0) < 0)
            {
              fprintf (stderr, "follow_probe: lorp's output ended early\n");
              return 1;
            }
          check_lines (buf, &len, &next);
        }
    }
  deadline = now () + 60;
  while (next < total)
    {
      if (read_some (buf, &len, cap, deadline - now ()) < 0
          || now () > deadline)
        {
          fprintf (stderr, "follow_probe: %ld of %ld lines came\n", next,
                   total);
          stop_child ();
          return 1;
        }
      check_lines (buf, &len, &next);
    }
  double elapsed = now () - start;
  cpu_of (child, &s1, &t1);
  stop_child ();
  if (len != 0)
    {
      fprintf (stderr, "follow_probe: output beyond the last line\n");
      return 1;
    }
  printf ("{\"seconds\": %.3f, \"cpu_ms\": %.3f, \"tick_cpu_ms\": %.1f, "
          "\"lines\": %ld, \"rate\": %.0f, \"files\": %d}\n",
          elapsed, s0 < 0 ? t1 - t0 : s1 - s0, t1 - t0, total - 1, rate,
          nfiles);
  return 0;
}

int
main (int argc, char **argv)
{
  signal (SIGPIPE, SIG_IGN);
  if (argc >= 2 && strcmp (argv[1], "latency") == 0)
    return latency (argc - 2, argv + 2);
  if (argc >= 2 && strcmp (argv[1], "idle") == 0)
    return idle (argc - 2, argv + 2);
  if (argc >= 2 && strcmp (argv[1], "busy") == 0)
    return busy (argc - 2, argv + 2);
  fprintf (stderr, "usage: follow_probe latency SAMPLES INTERVAL FILE -- CMD...\n"
                   "       follow_probe idle SECONDS NFILES DIR -- CMD...\n"
                   "       follow_probe busy SECONDS RATE NFILES DIR -- CMD...\n");
  return 2;
}
