/* The simplest polling follower of one file, a floor for lorp's polling
   mode at -s 0.01: every 10 ms, copy what the file gained with 64 KiB
   reads, each written straight out, until a short read.

   follower_poll FILE  */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

enum { block = 1 << 16 };
static char buf[block];

int
main (int argc, char **argv)
{
  if (argc != 2)
    return 2;
  int fd = open (argv[1], O_RDONLY);
  if (fd < 0)
    {
      perror (argv[1]);
      return 1;
    }
  const struct timespec interval = { 0, 10000000 };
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
      nanosleep (&interval, NULL);
    }
}
