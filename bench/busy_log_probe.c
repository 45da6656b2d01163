/* Measures one follower of a busy log, or of a quiet set of files in a busy
   directory.

   busy_log_probe log [-o OUT] [-n LOGS] SECONDS RATE LINES_PER_WRITE FILE
                  -- CMD ARGS...
     Empties FILE, starts CMD ARGS... FILE with its standard output on a
     pipe and waits until a first line appended to FILE comes out.  Then a
     writer thread appends RATE numbered lines of 80 bytes a second, in
     writes of LINES_PER_WRITE lines each, each write at its evenly spaced
     time, for SECONDS seconds, while the main thread reads the output.  A
     line's latency runs from a timestamp taken just before the write(2)
     that carries it to the read that brings it out of the pipe.  Every line
     must come out exactly once and in order, and nothing after the last.
     With -o, the follower's output is the regular file OUT instead of a
     pipe, which the probe reads as it grows (woken by inotify).  With -n,
     LOGS files FILE.0, FILE.1 ... are followed (CMD gets them all) and
     the writes go to each in turn, RATE lines a second in all; the lines
     of each file must come out once and in its order.
     Prints one JSON object: the follower's CPU time per second of the
     window (/proc/PID/schedstat) from the first write until the last line
     is out, its wake-ups per second (voluntary context switches), and the
     median and 99th percentile of the latencies.

   busy_log_probe churn SECONDS RATE NFILES DIR -- CMD ARGS...
     Creates NFILES empty files in DIR, starts CMD ARGS... with them, waits
     for the NFILES headers of the initial output, then creates and removes
     RATE other files a second in DIR for SECONDS seconds.  Prints the
     follower's CPU time and wake-ups per second over that window, and
     fails if anything more comes out.  */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "follower_child.h"

/* 80 bytes; 64 with many logs, so that no line straddles a page of the
   file: a read racing with the write(2) of such a line can return its
   first part alone, and a follower of many files may then print another
   file's lines before the rest, which a real log has to live with but
   which this probe's check cannot tell from a fault.  */
static size_t line_len = 80;

static void
stop_child (void)
{
  if (child > 0)
    {
      kill (child, SIGKILL);
      waitpid (child, NULL, 0);
      child = -1;
    }
}

static void
fail (const char *fmt, ...) __attribute__ ((format (printf, 1, 2), noreturn));

static void
fail (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  fputs ("busy_log_probe: ", stderr);
  vfprintf (stderr, fmt, ap);
  fputc ('\n', stderr);
  va_end (ap);
  stop_child ();
  exit (1);
}

static void
die (const char *what)
{
  fail ("%s: %s", what, strerror (errno));
}

static int64_t
now_ns (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* The follower's CPU time in ns (schedstat) and its voluntary context
   switches, that is the times it blocked and was woken.  */
static void
sample (int64_t *cpu_ns, int64_t *wakeups)
{
  char path[64], buf[4096];
  snprintf (path, sizeof path, "/proc/%d/schedstat", (int) child);
  FILE *f = fopen (path, "r");
  if (!f || fscanf (f, "%ld", cpu_ns) != 1)
    die (path);
  fclose (f);
  snprintf (path, sizeof path, "/proc/%d/status", (int) child);
  f = fopen (path, "r");
  if (!f)
    die (path);
  *wakeups = -1;
  while (fgets (buf, sizeof buf, f))
    if (sscanf (buf, "voluntary_ctxt_switches: %ld", wakeups) == 1)
      break;
  fclose (f);
  if (*wakeups < 0)
    fail ("no voluntary_ctxt_switches in %s", path);
}

/* Reads what the pipe holds into buf at *len (at most cap bytes), waiting
   up to timeout_ms.  0 on timeout; the time of the read otherwise.  */
/* With the output in a regular file: an inotify queue that reports its
   growth; -1 with the output on a pipe.  */
static int out_notify = -1;

/* The output file's next bytes, or 0 at its end; the time of the read.  */
static int64_t
read_file_some (char *buf, size_t *len, size_t cap)
{
  ssize_t n = read (out_fd, buf + *len, cap - *len);
  int64_t t = now_ns ();
  if (n < 0)
    die ("read");
  *len += (size_t) n;
  return n > 0 ? t : 0;
}

static int64_t
read_some (char *buf, size_t *len, size_t cap, int timeout_ms)
{
  if (out_notify >= 0)
    {
      if (*len == cap)
        fail ("a line longer than %zu bytes in the output", cap);
      /* Read first: a report comes only for what is written after the
         queue was last emptied.  */
      int64_t t = read_file_some (buf, len, cap);
      if (t != 0)
        return t;
      struct pollfd q = { out_notify, POLLIN, 0 };
      int r = poll (&q, 1, timeout_ms);
      if (r < 0 && errno != EINTR)
        die ("poll");
      if (r <= 0)
        return 0;
      static char events[4096];
      if (read (out_notify, events, sizeof events) < 0 && errno != EAGAIN)
        die ("read of the inotify queue");
      return read_file_some (buf, len, cap);
    }
  struct pollfd pfd = { out_fd, POLLIN, 0 };
  int r = poll (&pfd, 1, timeout_ms);
  if (r < 0 && errno != EINTR)
    die ("poll");
  if (r <= 0)
    return 0;
  if (*len == cap)
    fail ("a line longer than %zu bytes in the output", cap);
  ssize_t n = read (out_fd, buf + *len, cap - *len);
  int64_t t = now_ns ();
  if (n < 0)
    {
      if (errno == EINTR)
        return 0;
      die ("read");
    }
  if (n == 0)
    fail ("the follower's output ended early");
  *len += (size_t) n;
  return t;
}

static int
cmp_i64 (const void *a, const void *b)
{
  int64_t x = *(const int64_t *) a, y = *(const int64_t *) b;
  return (x > y) - (x < y);
}

/* The writer's plan and what it stamped.  */
struct writer
{
  int *fds;       /* the logs, written in turn */
  int n_logs;
  long n_writes;
  int per_write;
  int64_t start_ns;
  double gap_ns;
  int64_t *stamp; /* per write, taken just before its write(2) */
  char *lines;    /* all lines, back to back */
  int64_t *late;   /* per write, its delay behind the plan */
};

static void
format_line (char *p, long seq)
{
  int n = snprintf (p, line_len, "%09ld ", seq);
  memset (p + n, 'x', line_len - 1 - (size_t) n);
  p[line_len - 1] = '\n';
}

static void *
write_lines (void *arg)
{
  struct writer *w = arg;
  /* Wake-ups from sleep exactly when asked, not up to 50 µs late.  */
  prctl (PR_SET_TIMERSLACK, 1UL);
  size_t size = (size_t) w->per_write * line_len;
  for (long i = 0; i < w->n_writes; i++)
    {
      int64_t due = w->start_ns + (int64_t) (w->gap_ns * (double) i);
      int64_t t = now_ns ();
      /* Sleep through long gaps, spin through short ones: a sleep of some
         tens of microseconds cannot be timed.  */
      if (due - t > 200000)
        {
          int64_t wake = due - 100000;
          struct timespec ts = { wake / 1000000000, wake % 1000000000 };
          while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL)
                 == EINTR)
            ;
        }
      while ((t = now_ns ()) < due)
        ;
      w->late[i] = t - due;
      __atomic_store_n (&w->stamp[i], t, __ATOMIC_RELEASE);
      int fd = w->fds[i % w->n_logs];
      const char *p = w->lines + (size_t) i * size;
      size_t left = size;
      while (left > 0)
        {
          ssize_t n = write (fd, p, left);
          if (n < 0)
            {
              if (errno == EINTR)
                continue;
              die ("write");
            }
          p += n;
          left -= (size_t) n;
        }
    }
  return NULL;
}

static char **
child_argv (int argc, char **argv, int first, char **extra, int n_extra)
{
  char **cargv = calloc ((size_t) (argc + n_extra + 1), sizeof *cargv);
  int n = 0;
  for (int i = first; i < argc; i++)
    cargv[n++] = argv[i];
  for (int i = 0; i < n_extra; i++)
    cargv[n++] = extra[i];
  cargv[n] = NULL;
  return cargv;
}

static int
busy_log (int argc, char **argv)
{
  /* [-o OUT] [-n LOGS] SECONDS RATE LINES_PER_WRITE FILE -- CMD ARGS... */
  const char *out_file = NULL;
  int n_logs = 1;
  while (argc >= 2 && argv[0][0] == '-' && argv[0][1] != '\0')
    {
      if (strcmp (argv[0], "-o") == 0)
        out_file = argv[1];
      else if (strcmp (argv[0], "-n") == 0)
        n_logs = atoi (argv[1]);
      else
        return 2;
      argc -= 2;
      argv += 2;
    }
  if (argc < 6 || strcmp (argv[4], "--") != 0 || n_logs < 1)
    return 2;
  double seconds = atof (argv[0]);
  double rate = atof (argv[1]);
  int per_write = atoi (argv[2]);
  char *file = argv[3];
  if (seconds <= 0 || rate <= 0 || per_write < 1)
    return 2;

  char **names = &file;
  if (n_logs > 1)
    {
      names = calloc ((size_t) n_logs, sizeof *names);
      for (int i = 0; i < n_logs; i++)
        if (asprintf (&names[i], "%s.%d", file, i) < 0)
          die ("asprintf");
    }
  int *fds = calloc ((size_t) n_logs, sizeof *fds);
  for (int i = 0; i < n_logs; i++)
    {
      fds[i] = open (names[i], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
      if (fds[i] < 0)
        die (names[i]);
    }
  start_follower_to ("busy_log_probe",
                     child_argv (argc, argv, 5, names, n_logs), 1 << 20,
                     out_file);
  if (out_file)
    {
      out_notify = inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);
      if (out_notify < 0 || inotify_add_watch (out_notify, out_file,
                                               IN_MODIFY) < 0)
        die (out_file);
    }

  enum { cap = 1 << 20 };
  static char buf[cap];
  size_t len = 0;

  /* The follower is ready once a first line of every log comes through.  */
  if (n_logs > 1)
    line_len = 64;
  /* A first line as long as the others, so that theirs stay on their
     places in the file.  */
  char hello[128];
  size_t hello_len = line_len;
  memset (hello, '-', hello_len);
  memcpy (hello, "ready", 5);
  hello[hello_len - 1] = '\n';
  for (int i = 0; i < n_logs; i++)
    if (write (fds[i], hello, hello_len) != (ssize_t) hello_len)
      die ("write");
  size_t ready_len = (size_t) n_logs * hello_len;
  int64_t deadline = now_ns () + 10 * (int64_t) 1000000000;
  while (len < ready_len)
    {
      for (size_t k = 0; k < len; k++)
        if (buf[k] != hello[k % hello_len])
          fail ("unexpected output before the first lines");
      if (now_ns () > deadline)
        fail ("the first lines did not come out in time");
      read_some (buf, &len, cap, 100);
    }
  for (size_t k = 0; k < len; k++)
    if (k >= ready_len || buf[k] != hello[k % hello_len])
      fail ("unexpected output after the first lines");
  len = 0;

  struct writer w = { 0 };
  w.fds = fds;
  w.n_logs = n_logs;
  w.per_write = per_write;
  w.n_writes = (long) (seconds * rate / per_write + 0.5);
  if (w.n_writes < 1)
    w.n_writes = 1;
  long n_lines = w.n_writes * per_write;
  w.gap_ns = 1e9 * per_write / rate;
  w.stamp = calloc ((size_t) w.n_writes, sizeof *w.stamp);
  w.late = calloc ((size_t) w.n_writes, sizeof *w.late);
  w.lines = malloc ((size_t) n_lines * line_len);
  int64_t *latency = malloc ((size_t) n_lines * sizeof *latency);
  if (!w.stamp || !w.late || !w.lines || !latency)
    die ("malloc");
  for (long i = 0; i < n_lines; i++)
    format_line (w.lines + (size_t) i * line_len, i);

  /* Let the follower settle after the first line.  */
  usleep (100000);
  int64_t cpu0, wake0, cpu1, wake1;
  sample (&cpu0, &wake0);
  w.start_ns = now_ns () + 1000000;
  pthread_t tid;
  if (pthread_create (&tid, NULL, write_lines, &w) != 0)
    fail ("cannot start the writer");

  long seen = 0;
  int64_t last_ns = 0;
  /* Per log, the number of the next line it must show: write k goes to
     log k % n_logs.  */
  long *next = calloc ((size_t) n_logs, sizeof *next);
  if (!next)
    die ("calloc");
  for (int i = 0; i < n_logs; i++)
    next[i] = (long) i * per_write;
  deadline = w.start_ns + (int64_t) (seconds * 1e9) + 10 * (int64_t) 1000000000;
  while (seen < n_lines)
    {
      if (now_ns () > deadline)
        fail ("%ld of %ld lines came out in time", seen, n_lines);
      int64_t t = read_some (buf, &len, cap, 100);
      if (t == 0)
        continue;
      size_t used = 0;
      while (len - used >= line_len)
        {
          const char *p = buf + used;
          if (p[line_len - 1] != '\n')
            fail ("a line of the wrong length after line %ld", seen - 1);
          if (seen >= n_lines)
            fail ("more lines than were written");
          char *end;
          long seq = strtol (p, &end, 10);
          if (end != p + 9 || seq < 0 || seq >= n_lines)
            fail ("a line that was not written after line %ld", seen - 1);
          int log = (int) (seq / per_write % n_logs);
          if (seq != next[log]
              || memcmp (p, w.lines + (size_t) seq * line_len, line_len) != 0)
            fail ("line %ld came out where line %ld was due", seq,
                  next[log]);
          next[log] = (seq + 1) % per_write != 0
                          ? seq + 1
                          : seq + 1 + (long) (n_logs - 1) * per_write;
          int64_t stamp
              = __atomic_load_n (&w.stamp[seq / per_write], __ATOMIC_ACQUIRE);
          latency[seen] = t - stamp;
          seen++;
          used += line_len;
        }
      memmove (buf, buf + used, len - used);
      len -= used;
      last_ns = t;
    }
  sample (&cpu1, &wake1);
  pthread_join (tid, NULL);
  /* Nothing more may come.  */
  if (read_some (buf, &len, cap, 200) != 0)
    fail ("output after the last line");
  stop_child ();

  double window = (double) (last_ns - w.start_ns) / 1e9;
  qsort (latency, (size_t) n_lines, sizeof *latency, cmp_i64);
  /* How well the writer kept to its plan: a loaded machine makes it late
     and then it catches up in a burst, which a follower sees as batching.  */
  qsort (w.late, (size_t) w.n_writes, sizeof *w.late, cmp_i64);
  double late_p99
      = (double) w.late[(size_t) ((double) (w.n_writes - 1) * 0.99)] / 1e6;
  double median = (double) latency[n_lines / 2] / 1e6;
  double p99 = (double) latency[(size_t) ((double) (n_lines - 1) * 0.99)]
               / 1e6;
  printf ("{\"seconds\": %.4f, \"lines\": %ld, \"writes\": %ld,"
          " \"cpu_ms_per_s\": %.3f, \"wakeups_per_s\": %.1f,"
          " \"latency_median_ms\": %.4f, \"latency_p99_ms\": %.4f,"
          " \"writer_late_p99_ms\": %.4f, \"writer_late_max_ms\": %.3f}\n",
          window, n_lines, w.n_writes,
          (double) (cpu1 - cpu0) / 1e6 / window,
          (double) (wake1 - wake0) / window, median, p99, late_p99,
          (double) w.late[w.n_writes - 1] / 1e6);
  return 0;
}

static int
churn (int argc, char **argv)
{
  /* SECONDS RATE NFILES DIR -- CMD ARGS... */
  if (argc < 6 || strcmp (argv[4], "--") != 0)
    return 2;
  double seconds = atof (argv[0]);
  double rate = atof (argv[1]);
  int n_files = atoi (argv[2]);
  const char *dir = argv[3];
  if (seconds <= 0 || rate <= 0 || n_files < 1)
    return 2;

  char **names = calloc ((size_t) n_files, sizeof *names);
  for (int i = 0; i < n_files; i++)
    {
      if (asprintf (&names[i], "%s/followed-%d", dir, i) < 0)
        die ("asprintf");
      int fd = open (names[i], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0)
        die (names[i]);
      close (fd);
    }
  start_follower ("busy_log_probe", child_argv (argc, argv, 5, names, n_files), 1 << 20);

  enum { cap = 1 << 20 };
  static char buf[cap];
  size_t len = 0;
  int64_t deadline = now_ns () + 10 * (int64_t) 1000000000;
  int headers = 0;
  while (headers < n_files)
    {
      if (now_ns () > deadline)
        fail ("%d of %d headers came out in time", headers, n_files);
      read_some (buf, &len, cap, 100);
      headers = 0;
      for (const char *p = buf; (p = memmem (p, len - (size_t) (p - buf),
                                             "==> ", 4)) != NULL;
           p += 4)
        headers++;
    }
  usleep (200000);

  /* Create and remove in steps of 1 ms.  */
  prctl (PR_SET_TIMERSLACK, 1UL);
  long n_ops = (long) (seconds * rate + 0.5);
  double gap_ns = 1e9 / rate;
  int64_t cpu0, wake0, cpu1, wake1;
  sample (&cpu0, &wake0);
  int64_t start = now_ns ();
  char name[4096];
  for (long i = 0; i < n_ops; i++)
    {
      int64_t due = start + (int64_t) (gap_ns * (double) i);
      int64_t t = now_ns ();
      if (due - t > 50000)
        {
          struct timespec ts = { due / 1000000000, due % 1000000000 };
          clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
        }
      snprintf (name, sizeof name, "%s/unrelated-%ld", dir, i);
      int fd = open (name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0)
        die (name);
      close (fd);
      if (unlink (name) != 0)
        die (name);
    }
  int64_t end = now_ns ();
  sample (&cpu1, &wake1);
  size_t before = len;
  read_some (buf, &len, cap, 100);
  if (len != before)
    fail ("output while only unrelated files changed");
  stop_child ();
  double window = (double) (end - start) / 1e9;
  printf ("{\"seconds\": %.4f, \"operations\": %ld, \"files\": %d,"
          " \"cpu_ms_per_s\": %.3f, \"wakeups_per_s\": %.1f}\n",
          window, n_ops, n_files, (double) (cpu1 - cpu0) / 1e6 / window,
          (double) (wake1 - wake0) / window);
  for (int i = 0; i < n_files; i++)
    unlink (names[i]);
  return 0;
}

int
main (int argc, char **argv)
{
  signal (SIGPIPE, SIG_IGN);
  int status = 2;
  if (argc >= 2 && strcmp (argv[1], "log") == 0)
    status = busy_log (argc - 2, argv + 2);
  else if (argc >= 2 && strcmp (argv[1], "churn") == 0)
    status = churn (argc - 2, argv + 2);
  if (status == 2)
    fprintf (stderr,
             "usage: busy_log_probe log [-o OUT] [-n LOGS] SECONDS RATE"
             " LINES_PER_WRITE FILE -- CMD ARGS...\n"
             "       busy_log_probe churn SECONDS RATE NFILES DIR"
             " -- CMD ARGS...\n");
  return status;
}
