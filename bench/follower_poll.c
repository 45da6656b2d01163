/* The simplest polling follower of one file, a floor for lorp's polling
   mode at -s 0.01: every 10 ms, copy what the file gained with 64 KiB
   reads, each written straight out, until a short read.

   With -w it waits in ppoll on standard output instead of sleeping, so
   that it ends when its output's reader goes.

   follower_poll [-w] FILE  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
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
  if (fd < 0)
    {
      perror (file);
      return 1;
    }
  const struct timespec interval = { 0, 10000000 };
  struct pollfd out = { STDOUT_FILENO, 0, 0 };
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
      if (!watch_reader)
        nanosleep (&interval, NULL);
      else if (ppoll (&out, 1, &interval, NULL) != 0)
        return 1;
    }
}
