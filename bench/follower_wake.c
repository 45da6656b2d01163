/* The simplest event-driven follower of one file, a floor for lorp -f:
   block in a read of the inotify queue, then copy what the file gained
   with 64 KiB reads, each written straight out, until a short read.
   Three calls per wake-up when one write arrived: the event read, one
   read of the data, one write.

   follower_wake FILE  */
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

enum { block = 1 << 16 };
static char buf[block];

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
  static char events[4096];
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
      if (read (q, events, sizeof events) <= 0)
        return 1;
    }
}
