/* An event-driven follower that batches while its files are busy, a
   floor for a loop that holds off: block in a read of the inotify queue
   and copy each file it names as follower_wake does; after a wake-up
   that copied data, sleep 1 ms, empty the event queue and copy the files
   it named again, and go back to blocking when a copy finds nothing.

   With -w it also watches its output's reader (see follower_wake): it
   blocks in ppoll on the queue and standard output, and holds off in a
   ppoll on standard output alone.

   follower_holdoff [-w] FILE...  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { block = 1 << 16 };
static char buf[block];
static char events[1 << 16] __attribute__ ((aligned (8)));

static int n_files;
static int *fds;
static int *wds;
static char *named; /* per file: a report named it since its last copy */
static int q;

/* What the file gained, to a short read: the bytes copied.  */
static long
copy (int fd)
{
  long total = 0;
  ssize_t n;
  do
    {
      n = read (fd, buf, block);
      if (n > 0)
        {
          if (write (STDOUT_FILENO, buf, (size_t) n) != n)
            _exit (1);
          total += n;
        }
    }
  while (n == block);
  return total;
}

static long
copy_named (void)
{
  long total = 0;
  for (int i = 0; i < n_files; i++)
    if (named[i])
      {
        named[i] = 0;
        total += copy (fds[i]);
      }
  return total;
}

/* One read of the queue; marks the files its reports name.  */
static void
take_reports (void)
{
  ssize_t n = read (q, events, sizeof events);
  if (n <= 0)
    _exit (1);
  for (char *p = events; p < events + n;)
    {
      const struct inotify_event *e = (const struct inotify_event *) p;
      /* One file: its watch is the first.  Many: a search, cheap beside
         the copy.  */
      for (int i = 0; i < n_files; i++)
        if (wds[i] == e->wd)
          {
            named[i] = 1;
            break;
          }
      p += sizeof *e + e->len;
    }
}

int
main (int argc, char **argv)
{
  int watch_reader = argc >= 2 && strcmp (argv[1], "-w") == 0;
  n_files = argc - 1 - watch_reader;
  if (n_files < 1)
    return 2;
  char **files = argv + 1 + watch_reader;
  fds = malloc ((size_t) n_files * sizeof *fds);
  wds = malloc ((size_t) n_files * sizeof *wds);
  named = malloc ((size_t) n_files);
  q = inotify_init1 (IN_CLOEXEC);
  if (!fds || !wds || !named || q < 0)
    return 1;
  for (int i = 0; i < n_files; i++)
    {
      fds[i] = open (files[i], O_RDONLY);
      wds[i] = inotify_add_watch (q, files[i], IN_MODIFY);
      if (fds[i] < 0 || wds[i] < 0)
        {
          perror (files[i]);
          return 1;
        }
      /* The file holds what was written before the watch: copy it first.  */
      named[i] = 1;
    }
  const struct timespec hold = { 0, 1000000 };
  struct pollfd pfd[2] = { { q, POLLIN, 0 }, { STDOUT_FILENO, 0, 0 } };
  for (;;)
    {
      while (copy_named () > 0)
        {
          if (!watch_reader)
            nanosleep (&hold, NULL);
          else if (ppoll (&pfd[1], 1, &hold, NULL) != 0)
            return 1;
          /* The queue is blocking: read it only when it holds something.  */
          int queued = 0;
          if (ioctl (q, FIONREAD, &queued) == 0 && queued > 0)
            take_reports ();
          else if (n_files == 1)
            /* As before a wake-up: one file is copied again anyway.  */
            named[0] = 1;
        }
      if (watch_reader
          && (ppoll (pfd, 2, NULL, NULL) < 0 || pfd[1].revents != 0))
        return 1;
      take_reports ();
    }
}
