/* The simplest poller of quiet files, a floor for following files that the
   kernel does not report on: open every file once, then every INTERVAL
   seconds fstat each of them, and do nothing else.

   follower_stat INTERVAL FILE...  */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int
main (int argc, char **argv)
{
  if (argc < 3)
    {
      fputs ("usage: follower_stat INTERVAL FILE...\n", stderr);
      return 2;
    }
  double interval = atof (argv[1]);
  int n = argc - 2;
  int *fds = malloc ((size_t) n * sizeof *fds);
  if (!fds || interval <= 0)
    return 2;
  for (int i = 0; i < n; i++)
    {
      fds[i] = open (argv[i + 2], O_RDONLY);
      if (fds[i] < 0)
        {
          perror (argv[i + 2]);
          return 1;
        }
    }
  struct timespec pause;
  pause.tv_sec = (time_t) interval;
  pause.tv_nsec = (long) ((interval - (double) pause.tv_sec) * 1e9);
  for (;;)
    {
      struct stat st;
      for (int i = 0; i < n; i++)
        if (fstat (fds[i], &st) != 0)
          return 1;
      nanosleep (&pause, NULL);
    }
}
