/* The floor of `-n 10` on a seekable file: open, seek near the end, one read,
   one write.  Anything lorp does beyond this is its own cost.
   Usage: floor FILE  */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int
main (int argc, char **argv)
{
  if (argc != 2)
    return 2;
  int fd = open (argv[1], O_RDONLY);
  if (fd < 0)
    return 1;
  off_t end = lseek (fd, 0, SEEK_END);
  if (end < 0)
    return 1;
  char buf[BUFSIZ];
  off_t start = end > (off_t) sizeof buf ? end - (off_t) sizeof buf : 0;
  if (lseek (fd, start, SEEK_SET) < 0)
    return 1;
  ssize_t n = read (fd, buf, sizeof buf);
  if (n < 0 || write (STDOUT_FILENO, buf, (size_t) n) != n)
    return 1;
  return close (fd) != 0;
}
