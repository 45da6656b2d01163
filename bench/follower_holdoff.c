/* An event-driven follower of one file that batches while the file is
   busy, a floor for a loop that holds off: block in a read of the inotify
   queue and copy as follower_wake does; after a wake-up that copied data,
   sleep 1 ms, empty the event queue and copy again, and go back to
   blocking when a copy finds nothing.

   follower_holdoff FILE  */
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { block = 1 << 16 };
static char buf[block];
static char events[1 << 16];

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

int
main (int argc, char **argv)
{
  if (argc != 2)
    return 2;
  int fd = open (argv[1], O_RDONLY);
  int q = inotify_init1 (IN_CLOEXEC);
  if (fd < 0 || q < 0 || inotify_add_watch (q, argv[1], IN_MODIFY) < 0)
    {
      perror (argv[1]);
      return 1;
    }
  const struct timespec hold = { 0, 1000000 };
  /* The file holds what was written before the watch: copy it first.  */
  for (;;)
    {
      while (copy (fd) > 0)
        {
          nanosleep (&hold, NULL);
          /* The queue is blocking: read it only when it holds something.  */
          int queued = 0;
          if (ioctl (q, FIONREAD, &queued) == 0 && queued > 0
              && read (q, events, sizeof events) <= 0)
            return 1;
        }
      if (read (q, events, sizeof events) <= 0)
        return 1;
    }
}
