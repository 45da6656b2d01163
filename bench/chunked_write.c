/* chunked_write CHUNK FILE: copy FILE to standard output in writes of CHUNK
   bytes each (the last one shorter), as a program that writes through
   stdio (4 KiB to a pipe) or in records of its own would.  The writer of
   case 5's rows about the writer's chunk size.  */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void
die (const char *what)
{
  fprintf (stderr, "chunked_write: %s: %s\n", what, strerror (errno));
  exit (1);
}

int
main (int argc, char **argv)
{
  if (argc != 3)
    {
      fprintf (stderr, "usage: chunked_write CHUNK FILE\n");
      return 2;
    }
  char *end;
  const unsigned long chunk = strtoul (argv[1], &end, 10);
  if (*end != '\0' || chunk == 0)
    {
      fprintf (stderr, "chunked_write: %s: not a chunk size\n", argv[1]);
      return 2;
    }
  const int fd = open (argv[2], O_RDONLY);
  if (fd < 0)
    die (argv[2]);

  /* Reads of many chunks: the file's reads are not what is measured.  */
  const size_t size = chunk > (1 << 20) ? chunk : (1 << 20) / chunk * chunk;
  char *buf = malloc (size);
  if (buf == NULL)
    die ("malloc");
  for (;;)
    {
      size_t got = 0;
      while (got < size)
        {
          const ssize_t n = read (fd, buf + got, size - got);
          if (n < 0 && errno == EINTR)
            continue;
          if (n < 0)
            die (argv[2]);
          if (n == 0)
            break;
          got += n;
        }
      if (got == 0)
        break;
      for (size_t off = 0; off < got;)
        {
          size_t len = got - off < chunk ? got - off : chunk;
          const ssize_t n = write (STDOUT_FILENO, buf + off, len);
          if (n < 0 && errno == EINTR)
            continue;
          if (n < 0)
            die ("write");
          off += n;
        }
      if (got < size)
        break;
    }
  return 0;
}
