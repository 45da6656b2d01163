/* A tiny program that makes the calls the fault library interposes, one per
   argument, and prints each result, so that the library's own tests can see
   every interposer and every option at work.

   Each argument is a step NAME[:A[:B]]; a descriptor argument "$" means the
   descriptor of the last successful open.  Each step prints one line on
   standard output: the step name, the result and the errno name (or 0).  */

#define _GNU_SOURCE 1

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Stays -1 until an open, dupfd or pipe step succeeds, so an earlier "$" hands -1 to the call. A
   close step leaves it alone: "$" then still names the closed number. */
static int last_fd = -1;

static int
fd_arg (const char *s)
{
  if (!s)
    {
      fprintf (stderr, "probe: missing descriptor\n");
      exit (2);
    }
  /* Text that is not a number comes out of atoi as 0, which is standard input. */
  return strcmp (s, "$") == 0 ? last_fd : atoi (s);
}

static int
whence_arg (const char *s)
{
  if (s && strcmp (s, "cur") == 0)
    return SEEK_CUR;
  if (s && strcmp (s, "end") == 0)
    return SEEK_END;
  return SEEK_SET;
}

/* Reads errno itself when failed is set, so nothing that may change errno can come between the
   tested call and this one. */
static void
report (const char *step, long result, int failed)
{
  printf ("%s %ld %s\n", step, result,
          failed ? strerrorname_np (errno) : "0");
  /* Standard output to a pipe or file is buffered; flushing here keeps the lines of finished steps
     if a later one blocks or kills the process. */
  fflush (stdout);
}

/* Cuts the argument up in place: "lseek:$:end" becomes step "lseek", a "$" and b "end", while a
   bare "read" leaves a and b NULL. */
static void
run_step (char *step)
{
  char *a = strchr (step, ':');
  char *b = NULL;
  if (a)
    {
      *a++ = '\0';
      b = strchr (a, ':');
      if (b)
        *b++ = '\0';
    }
  /* Limits a read step to 16 bytes. */
  char buf[16];
  long r;
  errno = 0;

  if (strcmp (step, "open") == 0 || strcmp (step, "open64") == 0
      || strcmp (step, "openat") == 0 || strcmp (step, "openw") == 0)
    {
      if (strcmp (step, "open") == 0)
        r = open (a, O_RDONLY);
      else if (strcmp (step, "open64") == 0)
        r = open64 (a, O_RDONLY);
      else if (strcmp (step, "openat") == 0)
        r = openat (AT_FDCWD, a, O_RDONLY);
      else
        r = open (a, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      /* A failed open keeps the previous descriptor for "$". */
      if (r >= 0)
        last_fd = (int) r;
      report (step, r, r < 0);
    }
  else if (strcmp (step, "read") == 0)
    {
      r = read (fd_arg (a), buf, sizeof buf);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "write") == 0)
    {
      r = write (fd_arg (a), "data", 4);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "lseek") == 0)
    {
      /* The offset is 0, so "cur" prints the current position (16 after one full read) and "end"
         the size of the file. */
      r = lseek (fd_arg (a), 0, whence_arg (b));
      report (step, r, r < 0);
    }
  else if (strcmp (step, "lseek64") == 0)
    {
      r = lseek64 (fd_arg (a), 0, whence_arg (b));
      report (step, r, r < 0);
    }
  else if (strcmp (step, "fstat") == 0)
    {
      struct stat st;
      r = fstat (fd_arg (a), &st);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "fstat64") == 0)
    {
      struct stat64 st;
      r = fstat64 (fd_arg (a), &st);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "fstatat") == 0)
    {
      struct stat st;
      r = fstatat (fd_arg (a), "", &st, AT_EMPTY_PATH);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "statx") == 0)
    {
      struct statx st;
      r = statx (fd_arg (a), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "stat") == 0)
    {
      struct stat st;
      r = stat (a, &st);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "close") == 0)
    {
      r = close (fd_arg (a));
      report (step, r, r < 0);
    }
  else if (strcmp (step, "getfl") == 0)
    {
      r = fcntl (fd_arg (a), F_GETFL);
      /* The flags depend on how the descriptor was opened, so success prints a plain 0 instead. */
      report (step, r < 0 ? r : 0, r < 0);
    }
  else if (strcmp (step, "setfl") == 0)
    {
      int fd = fd_arg (a);
      /* F_SETFL replaces the changeable flags rather than adding to them, so O_APPEND is cleared
         if it was set. */
      r = fcntl (fd, F_SETFL, O_NONBLOCK);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "nonblocking") == 0)
    {
      /* Reads the flags without going through the library's fcntl.  */
      int fd = fd_arg (a);
      char path[64];
      snprintf (path, sizeof path, "/proc/self/fdinfo/%d", fd);
      FILE *f = fopen (path, "r");
      unsigned flags = 0;
      char line[128];
      /* The kernel prints the flags in octal, hence %o. If the file cannot be opened, flags stays
         0 and the step prints 0. */
      while (f && fgets (line, sizeof line, f))
        if (sscanf (line, "flags: %o", &flags) == 1)
          break;
      if (f)
        fclose (f);
      report (step, (flags & O_NONBLOCK) != 0, 0);
    }
  else if (strcmp (step, "dupfd") == 0)
    {
      /* Takes the lowest free descriptor from 100 up: 100 the first time, 101 if that is still
         open. */
      r = fcntl (fd_arg (a), F_DUPFD, 100);
      if (r >= 0)
        last_fd = (int) r;
      report (step, r, r < 0);
    }
  else if (strcmp (step, "nanosleep") == 0)
    {
      struct timespec ts = { 0, 1000000 };
      r = nanosleep (&ts, NULL);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "clock_nanosleep") == 0)
    {
      struct timespec ts = { 0, 1000000 };
      int e = clock_nanosleep (CLOCK_REALTIME, 0, &ts, NULL);
      /* clock_nanosleep returns the error number instead of setting errno, so it is copied to
         where report looks. */
      errno = e;
      report (step, e, e != 0);
    }
  else if (strcmp (step, "kill") == 0)
    {
      /* Signal 0 only checks that the process exists and may be signalled; nothing is delivered. */
      r = kill (a ? atoi (a) : getpid (), 0);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "malloc") == 0)
    {
      void *p = malloc (a ? strtoul (a, NULL, 10) : 100);
      /* Prints 1 or 0, since the address would differ between runs. */
      report (step, p != NULL, p == NULL);
      free (p);
    }
  else if (strcmp (step, "fwrite") == 0)
    {
      FILE *f = fopen ("/dev/null", "w");
      r = f ? (long) fwrite ("abc", 1, 3, f) : -1;
      /* fwrite returns a count, 3 on success, and never a negative number, so failure is tested as
         0. */
      report (step, r, r == 0);
      if (f)
        fclose (f);
    }
  else if (strcmp (step, "strerror") == 0)
    {
      const char *s = strerror (a ? atoi (a) : EIO);
      report (step, s != NULL, 0);
    }
  else if (strcmp (step, "copy_file_range") == 0)
    {
      r = copy_file_range (fd_arg (a), NULL, fd_arg (b), NULL, 4, 0);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "sendfile") == 0)
    {
      /* The output descriptor comes first here, the reverse of copy_file_range and splice:
         "sendfile:OUT:IN". */
      r = sendfile (fd_arg (a), fd_arg (b), NULL, 4);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "splice") == 0)
    {
      /* At least one of the two descriptors must be a pipe, or the kernel answers EINVAL. */
      r = splice (fd_arg (a), NULL, fd_arg (b), NULL, 4, 0);
      report (step, r, r < 0);
    }
  else if (strcmp (step, "pipe") == 0)
    {
      /* Two descriptors: the read end becomes "$", the write end follows
         it and gets a few bytes.  */
      int p[2];
      r = pipe (p);
      if (r == 0)
        {
          last_fd = p[0];
          /* Eight bytes fit in an empty pipe, so this cannot block. The write end stays open, so a
             read after these bytes are taken waits instead of seeing end of file. */
          if (write (p[1], "pipedata", 8) != 8)
            r = -1;
        }
      report (step, r == 0 ? p[0] : r, r < 0);
    }
  else
    {
      fprintf (stderr, "probe: unknown step %s\n", step);
      exit (2);
    }
}

int
main (int argc, char **argv)
{
  /* Steps share one process, so descriptors carry over from one to the next. A failed call does
     not stop the run or change the exit status. */
  for (int i = 1; i < argc; i++)
    run_step (argv[i]);
  return 0;
}
