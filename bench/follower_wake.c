/* The simplest event-driven follower of one file, a floor for lorp -f:
   block in a read of the inotify queue, then copy what the file gained
   with 64 KiB reads, each written straight out, until a short read.
   Three calls per wake-up when one write arrived: the event read, one
   read of the data, one write.

   With -w it also watches its output's reader, as a follower whose
   output is a pipe must, to end when the reader goes: it waits in ppoll
   on the queue and on standard output, and reads the queue once ppoll
   says it holds something.  Four calls per wake-up.

   follower_wake [-w] FILE  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

enum { block = 1 << 16 };
static char buf[block];

int
main (int argc, char **argv)
{
  int watch_reader = argc == 3 && strcmp (argv[1], "-w") == 0;
  if (argc != 2 + watch_reader)
    return 2;
  const char *file = argv[1 + watch_reader];
  int fd = open (file, O_RDONLY);
  int q = inotify_init1 (IN_CLOEXEC);
  if (fd < 0 || q < 0 || inotify_add_watch (q, file, IN_MODIFY) < 0)
    {
      perror (file);
      return 1;
    }
  static char events[4096];
  /* POLLERR on standard output: the pipe's reader is gone.  */
  struct pollfd pfd[2] = { { q, POLLIN, 0 }, { STDOUT_FILENO, 0, 0 } };
  /* The file holds what was written before the watch: copy it first.  */
  for (;;)
    {
      ssize_t n;
      do
        {
          n = read (fd, buf, block);
          if (n > 0 && write (STDOUT_FILENO, buf, (size_t) n) != n)
            return 1;
        }
      while (n == block);
      if (watch_reader
          && (ppoll (pfd, 2, NULL, NULL) < 0 || pfd[1].revents != 0))
        return 1;
      if (read (q, events, sizeof events) <= 0)
        return 1;
    }
}
