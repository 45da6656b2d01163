/* The simplest poller of quiet files, a floor for following files that the
   kernel does not report on: open every file once, then every INTERVAL
   seconds fstat each of them, and do nothing else.  With -F, what
   following by name needs besides: every interval each name's stat (has
   another file taken it?), and every sixth interval each name opened,
   queried and closed again (the reopen of a name whose file was found
   unchanged five times in a row).  With -e LIST, the wait of a follower
   that also follows files the kernel reports on: every name listed in
   the file LIST (one a line) is watched with inotify, and the interval is
   waited for in ppoll on that queue instead of nanosleep (the reports
   never come, since nobody writes the files).

   follower_stat [-F] [-e LIST] INTERVAL FILE...  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The queue watching every name listed in path, or -1.  */
static int
watch_listed (const char *path)
{
  FILE *list = fopen (path, "r");
  int q = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
  if (!list || q < 0)
    return -1;
  char line[4096];
  while (fgets (line, sizeof line, list))
    {
      line[strcspn (line, "\n")] = 0;
      if (*line
          && inotify_add_watch (q, line, IN_MODIFY | IN_ATTRIB
                                             | IN_DELETE_SELF | IN_MOVE_SELF)
                 < 0)
        {
          perror (line);
          return -1;
        }
    }
  fclose (list);
  return q;
}

int
main (int argc, char **argv)
{
  int by_name = argc > 1 && strcmp (argv[1], "-F") == 0;
  argc -= by_name;
  argv += by_name;
  int queue = -1;
  if (argc > 2 && strcmp (argv[1], "-e") == 0)
    {
      queue = watch_listed (argv[2]);
      if (queue < 0)
        return 1;
      argc -= 2;
      argv += 2;
    }
  if (argc < 3)
    {
      fputs ("usage: follower_stat [-F] [-e LIST] INTERVAL FILE...\n",
             stderr);
      return 2;
    }
  double interval = atof (argv[1]);
  int n = argc - 2;
  char **names = argv + 2;
  int *fds = malloc ((size_t) n * sizeof *fds);
  if (!fds || interval <= 0)
    return 2;
  for (int i = 0; i < n; i++)
    {
      fds[i] = open (names[i], O_RDONLY | O_NONBLOCK);
      if (fds[i] < 0)
        {
          perror (names[i]);
          return 1;
        }
    }
  struct timespec pause;
  pause.tv_sec = (time_t) interval;
  pause.tv_nsec = (long) ((interval - (double) pause.tv_sec) * 1e9);
  for (unsigned pass = 1;; pass++)
    {
      struct stat st;
      for (int i = 0; i < n; i++)
        {
          if (fstat (fds[i], &st) != 0)
            return 1;
          if (!by_name)
            continue;
          if (stat (names[i], &st) != 0)
            return 1;
          if (pass % 6 == 0)
            {
              int fd = open (names[i], O_RDONLY | O_NONBLOCK);
              if (fd < 0 || fstat (fd, &st) != 0 || close (fd) != 0)
                return 1;
            }
        }
      if (queue < 0)
        nanosleep (&pause, NULL);
      else
        {
          struct pollfd p = { queue, POLLIN, 0 };
          ppoll (&p, 1, &pause, NULL);
        }
    }
}
