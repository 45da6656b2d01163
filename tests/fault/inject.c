/* Fault injection for tests: an LD_PRELOAD library that makes chosen calls
   of the program fail, so that the failure paths that ordinary files cannot
   reach (a read error in the middle of a file, a failed close, a sleep that
   fails, memory running out ...) can be run and checked.

   Configuration, read once at load time from the environment:

   LORP_FAULT="RULE[;RULE...]"      at most 16 rules
     RULE = CALL[:OPTION[,OPTION...]]
     CALL = open read write lseek fstat close fcntl nanosleep kill malloc
            fwrite strerror copy_file_range sendfile splice inotify_init
            inotify_add_watch inotify_overflow remote
     Interposed symbols of each kind:
       open       open open64 openat openat64 __open_2 __open64_2 __openat_2
       read       read __read_chk
       write      write
       lseek      lseek lseek64
       fstat      fstat fstat64; fstatat fstatat64 statx when they are asked
                  about a descriptor itself (AT_EMPTY_PATH and "")
       close      close (the descriptor is released even when the close is
                  made to fail, as the kernel does)
       fcntl      fcntl fcntl64
       nanosleep  nanosleep clock_nanosleep (the latter returns the error
                  number, as it does for real); ppoll __ppoll_chk poll
                  __poll_chk, the follow loop's pause when it waits for
                  events (logged with the name of the call first)
       kill       kill
     On a 32-bit machine, the 64-bit-time variants too: __fstat64_time64,
     __fstatat64_time64, __fcntl_time64, __nanosleep64,
     __clock_nanosleep_time64, __ppoll64, __ppoll64_chk.
       malloc     malloc (passed on to __libc_malloc, so no dlsym recursion)
       fwrite     fwrite fwrite_unlocked (fails with 0 items, writes nothing)
       strerror   strerror (a failure returns a null pointer)
       copy_file_range, sendfile (and sendfile64), splice
       inotify_init       inotify_init inotify_init1
       inotify_add_watch  inotify_add_watch (path= is the watched path, or
                  for /proc/self/fd/N the path of what N is open on)
       inotify_overflow   the reads from an inotify descriptor that return
                  events: a failing one returns, in place of the events
                  read, one IN_Q_OVERFLOW record, as when the kernel's
                  queue overflowed and the events were lost (errno= is
                  not used)
       remote     no call fails: path=DIR fakes a remote file system at DIR.
                  statfs statfs64 fstatfs fstatfs64 report NFS for DIR and
                  what lies under it, and inotify_add_watch watches, in its
                  place, an empty directory of its own (one per path, made
                  in a directory DIR.quiet-XXXXXX beside DIR), so that a
                  valid watch is returned which never reports anything
     OPTIONS, all optional:
       errno=E     error to fail with: a name (EIO, ENOSPC, EINTR ...) or a
                   number; default EIO (ENOMEM for malloc)
       nth=N       fail only the N-th matching call (counting from 1)
       from=N      fail the matching calls from the N-th on (the default,
                   with N = 1, when neither nth nor from is given)
       count=K     with from: fail at most K calls
       every=K     with from: fail only calls N, N+K, N+2K ... (every=2 with
                   errno=EINTR interrupts every call exactly once, since the
                   retry is the next call)
       fd=N        only calls on descriptor N (either descriptor of the
                   copying calls; for kill, the process id)
       path=P      open: only opens of exactly P; descriptor calls: only
                   descriptors obtained by opening P and not closed since
       whence=W    lseek: SEEK_SET, SEEK_CUR, SEEK_END or a number
       cmd=C       fcntl: F_GETFL, F_SETFL, F_GETFD, F_SETFD, F_DUPFD,
                   F_DUPFD_CLOEXEC or a number
       size=N      malloc: only requests of exactly N bytes
       minsize=N   malloc: only requests of at least N bytes
       after=CALL  count only calls made after the first call of kind CALL
                   (for example after=nanosleep: once the follow loop has
                   slept)
     A call matches a rule when its kind and every filter agree; each rule
     counts its own matching calls, and the call fails when any rule says so.
     A failing call is not performed (close excepted).

   LORP_FAULT_TRUNCATE="whence=W,nth=N,size=S"
     Shrink the file behind a descriptor just before a seek; see the
     section "Truncation before a seek".

   LORP_FAULT_LOG=FILE
     Append one line per intercepted call to FILE (through descriptor 900,
     or under a lower descriptor limit the highest one it allows), for
     example
       read#4 fd=3 n=8192 -> 8192
       read#5 fd=3 n=8192 -> -1 EIO injected
     where #4 counts all calls of that kind.  Lines of injected failures end
     in " injected", so a test can tell whether its fault fired.  malloc
     calls that are let through are logged only when LORP_FAULT_LOG_MALLOC
     is set too: the C library allocates often.

   A pause that waits (a sleep, or a poll with a timeout) is also logged
   when it begins, as "waits" and what its line gives after the count
   ("waits ppoll nfds=2 s=0.050000000"), so that a test can tell that the
   follow loop has begun a pause that nothing may end.

   The C library's own writes inside fflush and fclose do not go through
   the interposed write; lost output is produced with /dev/full or a pipe
   whose reader has gone.  Not for sanitized builds: AddressSanitizer owns
   malloc and does not mix with a preloaded interposer.  */

#define _GNU_SOURCE 1
/* Both the narrow and the wide variants of the calls that take an offset
   or a time are defined here by name, so the headers must not redirect
   one to the other, as they do for a 32-bit program built with 64-bit
   off_t and time_t.  */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void *__libc_malloc (size_t);

enum kind
{
  K_OPEN,
  K_READ,
  K_WRITE,
  K_LSEEK,
  K_FSTAT,
  K_CLOSE,
  K_FCNTL,
  K_NANOSLEEP,
  K_KILL,
  K_MALLOC,
  K_FWRITE,
  K_STRERROR,
  K_COPY_FILE_RANGE,
  K_SENDFILE,
  K_SPLICE,
  K_INOTIFY_INIT,
  K_INOTIFY_ADD_WATCH,
  K_INOTIFY_OVERFLOW,
  K_REMOTE,
  K_COUNT
};

static const char *const kind_names[K_COUNT]
    = { "open",   "read",     "write",           "lseek",    "fstat",
        "close",  "fcntl",    "nanosleep",       "kill",     "malloc",
        "fwrite", "strerror", "copy_file_range", "sendfile", "splice",
        "inotify_init", "inotify_add_watch", "inotify_overflow", "remote" };

#define MAX_RULES 16
#define MAX_PATH_LEN 1024
#define MAX_TRACKED_FD 4096
#define NO_VALUE (-1L)

struct rule
{
  enum kind kind;
  int err;
  long nth, from, count, every;
  long fd, whence, cmd;
  long size, minsize;
  int after; /* a kind, or -1 */
  int has_path;
  char path[MAX_PATH_LEN];
  long seen;   /* matching calls so far */
  long failed; /* failures injected */
};

static struct rule rules[MAX_RULES];
static int n_rules;
static int ready;
static int log_fd = -1;
static int log_malloc;
static long calls[K_COUNT];
static int kind_seen[K_COUNT];
/* Bit r is set for a descriptor opened from rule r's path.  */
static uint32_t fd_paths[MAX_TRACKED_FD];
/* Set while this library itself is busy (logging), so that the C library's
   work on its behalf is neither counted nor failed.  */
static int busy;

/* ---- Configuration ---- */

struct name_value
{
  const char *name;
  long value;
};

static const struct name_value errno_names[] = {
  { "EPERM", EPERM },     { "ENOENT", ENOENT },   { "EINTR", EINTR },
  { "EIO", EIO },         { "ENXIO", ENXIO },     { "EBADF", EBADF },
  { "EAGAIN", EAGAIN },   { "ENOMEM", ENOMEM },   { "EACCES", EACCES },
  { "EFAULT", EFAULT },   { "EBUSY", EBUSY },     { "EEXIST", EEXIST },
  { "EXDEV", EXDEV },     { "ENODEV", ENODEV },   { "ENOTDIR", ENOTDIR },
  { "EISDIR", EISDIR },   { "EINVAL", EINVAL },   { "ENFILE", ENFILE },
  { "EMFILE", EMFILE },   { "EFBIG", EFBIG },     { "ENOSPC", ENOSPC },
  { "ESPIPE", ESPIPE },   { "EROFS", EROFS },     { "EPIPE", EPIPE },
  { "ERANGE", ERANGE },   { "ENOSYS", ENOSYS },   { "ELOOP", ELOOP },
  { "ENAMETOOLONG", ENAMETOOLONG },                { "EOVERFLOW", EOVERFLOW },
  { "ESTALE", ESTALE },   { "ETIMEDOUT", ETIMEDOUT },
  { "EWOULDBLOCK", EWOULDBLOCK },
};

static const struct name_value whence_names[]
    = { { "SEEK_SET", SEEK_SET }, { "SEEK_CUR", SEEK_CUR },
        { "SEEK_END", SEEK_END } };

static const struct name_value cmd_names[]
    = { { "F_GETFL", F_GETFL }, { "F_SETFL", F_SETFL },
        { "F_GETFD", F_GETFD }, { "F_SETFD", F_SETFD },
        { "F_DUPFD", F_DUPFD }, { "F_DUPFD_CLOEXEC", F_DUPFD_CLOEXEC } };

#define N_OF(a) (sizeof (a) / sizeof (a)[0])

static void
config_error (const char *what, const char *text, size_t len)
{
  char msg[256];
  int n = snprintf (msg, sizeof msg, "lorp fault injection: bad %s: %.*s\n",
                    what, (int) len, text);
  if (n > 0)
    syscall (SYS_write, 2, msg, (size_t) n);
  _exit (125);
}

static long
parse_value (const char *what, const char *s, size_t len,
             const struct name_value *names, size_t n_names)
{
  for (size_t i = 0; i < n_names; i++)
    if (strlen (names[i].name) == len && memcmp (names[i].name, s, len) == 0)
      return names[i].value;
  if (len == 0 || len > 20)
    config_error (what, s, len);
  long v = 0;
  for (size_t i = 0; i < len; i++)
    {
      if (s[i] < '0' || s[i] > '9')
        config_error (what, s, len);
      v = v * 10 + (s[i] - '0');
    }
  return v;
}

static int
parse_kind (const char *s, size_t len)
{
  for (int k = 0; k < K_COUNT; k++)
    if (strlen (kind_names[k]) == len && memcmp (kind_names[k], s, len) == 0)
      return k;
  config_error ("call", s, len);
  return -1;
}

static void
parse_option (struct rule *r, const char *s, size_t len)
{
  const char *eq = memchr (s, '=', len);
  if (!eq)
    config_error ("option", s, len);
  size_t klen = eq - s;
  const char *v = eq + 1;
  size_t vlen = len - klen - 1;
#define KEY(name) (klen == strlen (name) && memcmp (s, name, klen) == 0)
  if (KEY ("errno"))
    r->err = (int) parse_value ("errno", v, vlen, errno_names,
                                N_OF (errno_names));
  else if (KEY ("nth"))
    r->nth = parse_value ("nth", v, vlen, NULL, 0);
  else if (KEY ("from"))
    r->from = parse_value ("from", v, vlen, NULL, 0);
  else if (KEY ("count"))
    r->count = parse_value ("count", v, vlen, NULL, 0);
  else if (KEY ("every"))
    r->every = parse_value ("every", v, vlen, NULL, 0);
  else if (KEY ("fd"))
    r->fd = parse_value ("fd", v, vlen, NULL, 0);
  else if (KEY ("whence"))
    r->whence = parse_value ("whence", v, vlen, whence_names,
                             N_OF (whence_names));
  else if (KEY ("cmd"))
    r->cmd = parse_value ("cmd", v, vlen, cmd_names, N_OF (cmd_names));
  else if (KEY ("size"))
    r->size = parse_value ("size", v, vlen, NULL, 0);
  else if (KEY ("minsize"))
    r->minsize = parse_value ("minsize", v, vlen, NULL, 0);
  else if (KEY ("after"))
    r->after = parse_kind (v, vlen);
  else if (KEY ("path"))
    {
      if (vlen >= MAX_PATH_LEN)
        config_error ("path", v, vlen);
      memcpy (r->path, v, vlen);
      r->path[vlen] = '\0';
      r->has_path = 1;
    }
  else
    config_error ("option", s, len);
#undef KEY
}

/* The comma-separated options from p to end.  */
static void
parse_options (struct rule *r, const char *p, const char *end)
{
  while (p < end)
    {
      const char *comma = memchr (p, ',', end - p);
      const char *stop = comma ? comma : end;
      if (stop > p)
        parse_option (r, p, stop - p);
      p = stop + 1;
    }
}

static void
parse_rule (const char *s, size_t len)
{
  if (n_rules == MAX_RULES)
    config_error ("rule count", s, len);
  struct rule *r = &rules[n_rules++];
  memset (r, 0, sizeof *r);
  r->nth = r->from = r->count = r->every = NO_VALUE;
  r->fd = r->whence = r->cmd = r->size = r->minsize = NO_VALUE;
  r->after = -1;

  const char *colon = memchr (s, ':', len);
  size_t klen = colon ? (size_t) (colon - s) : len;
  r->kind = (enum kind) parse_kind (s, klen);
  r->err = r->kind == K_MALLOC ? ENOMEM : EIO;
  if (colon)
    parse_options (r, colon + 1, s + len);
  if (r->nth == NO_VALUE && r->from == NO_VALUE)
    r->from = 1;
  if (r->every == 0)
    config_error ("every", "0", 1);
}

__attribute__ ((constructor)) static void
load_config (void)
{
  const char *rules = getenv ("LORP_FAULT");
  if (rules)
    {
      const char *p = rules;
      const char *end = rules + strlen (rules);
      while (p < end)
        {
          const char *semi = memchr (p, ';', end - p);
          const char *stop = semi ? semi : end;
          if (stop > p)
            parse_rule (p, stop - p);
          p = stop + 1;
        }
    }
  const char *log = getenv ("LORP_FAULT_LOG");
  if (log && *log)
    {
      /* Raw system calls, so that opening the log is not itself counted,
         and a high descriptor, so that the program's descriptor numbers
         stay what they would be without the log.  */
      long fd = syscall (SYS_openat, AT_FDCWD, log,
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0)
        {
          long high = syscall (SYS_fcntl, (int) fd, F_DUPFD_CLOEXEC, 900);
          /* Under a lower descriptor limit, the highest descriptor it
             allows, for the same reason.  */
          struct
          {
            uint64_t cur, max;
          } limit;
          if (high < 0
              && syscall (SYS_prlimit64, 0, RLIMIT_NOFILE, NULL, &limit) == 0
              && limit.cur > 4 && limit.cur <= 900)
            high = syscall (SYS_fcntl, (int) fd, F_DUPFD_CLOEXEC,
                            (long) limit.cur - 1);
          syscall (SYS_close, (int) fd);
          log_fd = (int) high;
        }
    }
  log_malloc = getenv ("LORP_FAULT_LOG_MALLOC") != NULL;
  ready = 1;
}

/* ---- Decisions ---- */

/* Arguments of one call that the filters look at.  */
struct call
{
  enum kind kind;
  long fd, fd2; /* descriptors, or NO_VALUE */
  const char *path;
  long whence, cmd, size;
};

/* While inotify_add_watch decides: the path that its path stands for,
   when another (/proc/self/fd/N), or null.  */
static const char *watched_real_path;

static int
fd_on_path (long fd, int r)
{
  return fd >= 0 && fd < MAX_TRACKED_FD && (fd_paths[fd] >> r & 1);
}

static int
rule_matches (const struct rule *r, int ri, const struct call *c)
{
  if (r->kind != c->kind)
    return 0;
  if (r->after >= 0 && !kind_seen[r->after])
    return 0;
  if (r->fd != NO_VALUE && r->fd != c->fd && r->fd != c->fd2)
    return 0;
  if (r->has_path)
    {
      if (c->kind == K_OPEN || c->kind == K_INOTIFY_ADD_WATCH)
        {
          if ((!c->path || strcmp (c->path, r->path) != 0)
              && (c->kind != K_INOTIFY_ADD_WATCH || !watched_real_path
                  || strcmp (watched_real_path, r->path) != 0))
            return 0;
        }
      else if (!fd_on_path (c->fd, ri) && !fd_on_path (c->fd2, ri))
        return 0;
    }
  if (r->whence != NO_VALUE && r->whence != c->whence)
    return 0;
  if (r->cmd != NO_VALUE && r->cmd != c->cmd)
    return 0;
  if (r->size != NO_VALUE && r->size != c->size)
    return 0;
  if (r->minsize != NO_VALUE && c->size < r->minsize)
    return 0;
  return 1;
}

static int
rule_fires (struct rule *r)
{
  long n = ++r->seen;
  if (r->nth != NO_VALUE)
    return n == r->nth;
  if (n < r->from)
    return 0;
  if (r->every != NO_VALUE && (n - r->from) % r->every != 0)
    return 0;
  if (r->count != NO_VALUE && r->failed >= r->count)
    return 0;
  return 1;
}

/* The error number to fail this call with, or 0 to let it through.  Every
   rule that matches counts the call.  */
static int
decide (const struct call *c)
{
  int err = 0;
  if (busy)
    return 0;
  calls[c->kind]++;
  if (ready)
    for (int i = 0; i < n_rules; i++)
      if (rule_matches (&rules[i], i, c) && rule_fires (&rules[i]))
        {
          rules[i].failed++;
          if (!err)
            err = rules[i].err;
        }
  kind_seen[c->kind] = 1;
  return err;
}

static void
log_call (enum kind k, const char *args, long result, int err, int injected)
{
  if (log_fd < 0 || busy || (k == K_MALLOC && !log_malloc && !injected))
    return;
  busy = 1;
  int saved = errno;
  char line[1400];
  int n;
  if (result < 0 || injected)
    n = snprintf (line, sizeof line, "%s#%ld %s -> %ld %s%s\n", kind_names[k],
                  calls[k], args, result,
                  err ? strerrorname_np (err) : "0",
                  injected ? " injected" : "");
  else
    n = snprintf (line, sizeof line, "%s#%ld %s -> %ld\n", kind_names[k],
                  calls[k], args, result);
  if (n > 0)
    syscall (SYS_write, log_fd, line,
             (size_t) (n < (int) sizeof line ? n : (int) sizeof line - 1));
  errno = saved;
  busy = 0;
}

static void
track_open (int fd, const char *path)
{
  if (fd < 0 || fd >= MAX_TRACKED_FD || !path)
    return;
  uint32_t bits = 0;
  for (int i = 0; i < n_rules; i++)
    if (rules[i].has_path && strcmp (rules[i].path, path) == 0)
      bits |= UINT32_C (1) << i;
  fd_paths[fd] = bits;
}

static void
untrack (int fd)
{
  if (fd >= 0 && fd < MAX_TRACKED_FD)
    fd_paths[fd] = 0;
}

#define REAL(name)                                                            \
  static __typeof__ (name) *real_##name;                                      \
  if (!real_##name)                                                           \
  real_##name = (__typeof__ (name) *) dlsym (RTLD_NEXT, #name)

/* ---- open ---- */

static int
mode_arg_needed (int flags)
{
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

static int
do_open (int dirfd, const char *path, int flags, mode_t mode, int which)
{
  struct call c = { K_OPEN, dirfd == AT_FDCWD ? NO_VALUE : dirfd, NO_VALUE,
                    path, NO_VALUE, NO_VALUE, NO_VALUE };
  char args[MAX_PATH_LEN + 64];
  snprintf (args, sizeof args, "path=%s flags=%#x", path ? path : "(null)",
            (unsigned) flags);
  int err = decide (&c);
  if (err)
    {
      log_call (K_OPEN, args, -1, err, 1);
      errno = err;
      return -1;
    }
  int fd;
  switch (which)
    {
    case 0:
      {
        REAL (open);
        fd = real_open (path, flags, mode);
        break;
      }
    case 1:
      {
        REAL (open64);
        fd = real_open64 (path, flags, mode);
        break;
      }
    case 2:
      {
        REAL (openat);
        fd = real_openat (dirfd, path, flags, mode);
        break;
      }
    default:
      {
        REAL (openat64);
        fd = real_openat64 (dirfd, path, flags, mode);
        break;
      }
    }
  log_call (K_OPEN, args, fd, fd < 0 ? errno : 0, 0);
  track_open (fd, path);
  return fd;
}

#define MODE_FROM_VARARGS(flags, last)                                        \
  mode_t mode = 0;                                                            \
  if (mode_arg_needed (flags))                                                \
    {                                                                         \
      va_list ap;                                                             \
      va_start (ap, last);                                                    \
      mode = va_arg (ap, mode_t);                                             \
      va_end (ap);                                                            \
    }

int
open (const char *path, int flags, ...)
{
  MODE_FROM_VARARGS (flags, flags);
  return do_open (AT_FDCWD, path, flags, mode, 0);
}

int
open64 (const char *path, int flags, ...)
{
  MODE_FROM_VARARGS (flags, flags);
  return do_open (AT_FDCWD, path, flags, mode, 1);
}

int
openat (int dirfd, const char *path, int flags, ...)
{
  MODE_FROM_VARARGS (flags, flags);
  return do_open (dirfd, path, flags, mode, 2);
}

int
openat64 (int dirfd, const char *path, int flags, ...)
{
  MODE_FROM_VARARGS (flags, flags);
  return do_open (dirfd, path, flags, mode, 3);
}

int __open_2 (const char *path, int flags);
int __open64_2 (const char *path, int flags);
int __openat_2 (int dirfd, const char *path, int flags);

int
__open_2 (const char *path, int flags)
{
  return do_open (AT_FDCWD, path, flags, 0, 0);
}

int
__open64_2 (const char *path, int flags)
{
  return do_open (AT_FDCWD, path, flags, 0, 1);
}

int
__openat_2 (int dirfd, const char *path, int flags)
{
  return do_open (dirfd, path, flags, 0, 2);
}

/* ---- read, write ---- */

static ssize_t inotify_overflow (int fd, void *buf, size_t n, ssize_t r);

static ssize_t
do_read (int fd, void *buf, size_t n)
{
  struct call c = { K_READ, fd, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  /* Formatted only for a log: a program that reads often (a benchmark
     of the fake remote file system) should pay for little more than the
     call.  */
  char args[64] = "";
  if (log_fd >= 0)
    snprintf (args, sizeof args, "fd=%d n=%zu", fd, n);
  int err = decide (&c);
  if (err)
    {
      log_call (K_READ, args, -1, err, 1);
      errno = err;
      return -1;
    }
  REAL (read);
  ssize_t r = real_read (fd, buf, n);
  log_call (K_READ, args, r, r < 0 ? errno : 0, 0);
  return inotify_overflow (fd, buf, n, r);
}

ssize_t
read (int fd, void *buf, size_t n)
{
  return do_read (fd, buf, n);
}

ssize_t __read_chk (int fd, void *buf, size_t n, size_t buflen);

ssize_t
__read_chk (int fd, void *buf, size_t n, size_t buflen)
{
  if (n > buflen)
    abort ();
  return do_read (fd, buf, n);
}

ssize_t
write (int fd, const void *buf, size_t n)
{
  struct call c = { K_WRITE, fd, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  /* Formatted only for a log: a program that reads often (a benchmark
     of the fake remote file system) should pay for little more than the
     call.  */
  char args[64] = "";
  if (log_fd >= 0)
    snprintf (args, sizeof args, "fd=%d n=%zu", fd, n);
  int err = decide (&c);
  if (err)
    {
      log_call (K_WRITE, args, -1, err, 1);
      errno = err;
      return -1;
    }
  REAL (write);
  ssize_t r = real_write (fd, buf, n);
  log_call (K_WRITE, args, r, r < 0 ? errno : 0, 0);
  return r;
}

/* ---- Truncation before a seek ----

   LORP_FAULT_TRUNCATE="whence=W,nth=N,size=S"
     Just before the N-th lseek whose whence is W (SEEK_SET, SEEK_CUR,
     SEEK_END or a number; N counts only those calls), the file behind the
     descriptor is truncated to S bytes, and then the seek is made: a file
     that another process shrinks between two seeks of the program.  The
     truncation is logged as "truncate fd=D size=S -> R" (R is 0 or -1).
     It acts on its own, apart from the rules of LORP_FAULT.  */

static long truncate_whence = NO_VALUE, truncate_nth = NO_VALUE,
            truncate_size = NO_VALUE, truncate_seen;

__attribute__ ((constructor)) static void
load_truncate_config (void)
{
  const char *setting = getenv ("LORP_FAULT_TRUNCATE");
  if (!setting)
    return;
  /* The options are those of a rule; whence, nth and size are wanted.  */
  struct rule r;
  memset (&r, 0, sizeof r);
  r.whence = r.nth = r.size = NO_VALUE;
  parse_options (&r, setting, setting + strlen (setting));
  if (r.whence == NO_VALUE || r.nth == NO_VALUE || r.size == NO_VALUE)
    config_error ("truncate", setting, strlen (setting));
  truncate_whence = r.whence;
  truncate_nth = r.nth;
  truncate_size = r.size;
}

static void
truncate_before_seek (int fd, int whence)
{
  if (truncate_nth == NO_VALUE || busy || whence != truncate_whence
      || ++truncate_seen != truncate_nth)
    return;
  /* The program's descriptor is read-only: truncate by its path.  */
  char path[64];
  snprintf (path, sizeof path, "/proc/self/fd/%d", fd);
  int r = truncate (path, truncate_size);
  char args[64];
  snprintf (args, sizeof args, "fd=%d size=%ld", fd, truncate_size);
  if (log_fd >= 0)
    {
      char line[128];
      int n = snprintf (line, sizeof line, "truncate %s -> %d\n", args, r);
      if (n > 0)
        syscall (SYS_write, log_fd, line, (size_t) n);
    }
}

/* ---- lseek ---- */

static off64_t
do_lseek (int fd, off64_t offset, int whence, int wide)
{
  struct call c = { K_LSEEK, fd, NO_VALUE, NULL, whence, NO_VALUE,
                    NO_VALUE };
  char args[96];
  snprintf (args, sizeof args, "fd=%d offset=%lld whence=%d", fd,
            (long long) offset, whence);
  int err = decide (&c);
  if (err)
    {
      log_call (K_LSEEK, args, -1, err, 1);
      errno = err;
      return -1;
    }
  truncate_before_seek (fd, whence);
  off64_t r;
  if (wide)
    {
      REAL (lseek64);
      r = real_lseek64 (fd, offset, whence);
    }
  else
    {
      REAL (lseek);
      r = real_lseek (fd, offset, whence);
    }
  log_call (K_LSEEK, args, r, r < 0 ? errno : 0, 0);
  return r;
}

off_t
lseek (int fd, off_t offset, int whence)
{
  return do_lseek (fd, offset, whence, 0);
}

off64_t
lseek64 (int fd, off64_t offset, int whence)
{
  return do_lseek (fd, offset, whence, 1);
}

/* ---- fstat ---- */

/* Decide for a status query of descriptor fd; 0 lets it through.  */
static int
fstat_fault (int fd, const char *variant)
{
  struct call c = { K_FSTAT, fd, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  int err = decide (&c);
  if (err)
    {
      char args[64];
      snprintf (args, sizeof args, "%s fd=%d", variant, fd);
      log_call (K_FSTAT, args, -1, err, 1);
    }
  return err;
}

static void
fstat_done (int fd, const char *variant, int r)
{
  if (log_fd < 0)
    return;
  char args[64];
  snprintf (args, sizeof args, "%s fd=%d", variant, fd);
  log_call (K_FSTAT, args, r, r < 0 ? errno : 0, 0);
}

int
fstat (int fd, struct stat *st)
{
  int err = fstat_fault (fd, "fstat");
  if (err)
    {
      errno = err;
      return -1;
    }
  REAL (fstat);
  int r = real_fstat (fd, st);
  fstat_done (fd, "fstat", r);
  return r;
}

int
fstat64 (int fd, struct stat64 *st)
{
  int err = fstat_fault (fd, "fstat64");
  if (err)
    {
      errno = err;
      return -1;
    }
  REAL (fstat64);
  int r = real_fstat64 (fd, st);
  fstat_done (fd, "fstat64", r);
  return r;
}

static int
about_descriptor (const char *path, int flags)
{
  return (flags & AT_EMPTY_PATH) && path && *path == '\0';
}

int
fstatat (int dirfd, const char *path, struct stat *st, int flags)
{
  REAL (fstatat);
  if (!about_descriptor (path, flags))
    return real_fstatat (dirfd, path, st, flags);
  int err = fstat_fault (dirfd, "fstatat");
  if (err)
    {
      errno = err;
      return -1;
    }
  int r = real_fstatat (dirfd, path, st, flags);
  fstat_done (dirfd, "fstatat", r);
  return r;
}

int
fstatat64 (int dirfd, const char *path, struct stat64 *st, int flags)
{
  REAL (fstatat64);
  if (!about_descriptor (path, flags))
    return real_fstatat64 (dirfd, path, st, flags);
  int err = fstat_fault (dirfd, "fstatat64");
  if (err)
    {
      errno = err;
      return -1;
    }
  int r = real_fstatat64 (dirfd, path, st, flags);
  fstat_done (dirfd, "fstatat64", r);
  return r;
}

#if __TIMESIZE == 32
/* A 32-bit program built with 64-bit time_t calls these, with a status
   record of the C library's that only the real calls need to know.  */
int __fstat64_time64 (int fd, void *st);
int __fstatat64_time64 (int dirfd, const char *path, void *st, int flags);

int
__fstat64_time64 (int fd, void *st)
{
  int err = fstat_fault (fd, "fstat64");
  if (err)
    {
      errno = err;
      return -1;
    }
  REAL (__fstat64_time64);
  int r = real___fstat64_time64 (fd, st);
  fstat_done (fd, "fstat64", r);
  return r;
}

int
__fstatat64_time64 (int dirfd, const char *path, void *st, int flags)
{
  REAL (__fstatat64_time64);
  if (!about_descriptor (path, flags))
    return real___fstatat64_time64 (dirfd, path, st, flags);
  int err = fstat_fault (dirfd, "fstatat64");
  if (err)
    {
      errno = err;
      return -1;
    }
  int r = real___fstatat64_time64 (dirfd, path, st, flags);
  fstat_done (dirfd, "fstatat64", r);
  return r;
}
#endif

int
statx (int dirfd, const char *path, int flags, unsigned int mask,
       struct statx *st)
{
  REAL (statx);
  if (!about_descriptor (path, flags))
    return real_statx (dirfd, path, flags, mask, st);
  int err = fstat_fault (dirfd, "statx");
  if (err)
    {
      errno = err;
      return -1;
    }
  int r = real_statx (dirfd, path, flags, mask, st);
  fstat_done (dirfd, "statx", r);
  return r;
}

/* ---- close ---- */

int
close (int fd)
{
  struct call c = { K_CLOSE, fd, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  char args[32];
  snprintf (args, sizeof args, "fd=%d", fd);
  int err = decide (&c);
  untrack (fd);
  REAL (close);
  int r = real_close (fd);
  if (err)
    {
      log_call (K_CLOSE, args, -1, err, 1);
      errno = err;
      return -1;
    }
  log_call (K_CLOSE, args, r, r < 0 ? errno : 0, 0);
  return r;
}

/* ---- fcntl ---- */

/* The third argument's type depends on the command.  */
enum fcntl_arg
{
  ARG_NONE,
  ARG_INT,
  ARG_PTR
};

static enum fcntl_arg
fcntl_arg_kind (int cmd)
{
  switch (cmd)
    {
    case F_GETFD:
    case F_GETFL:
    case F_GETOWN:
    case F_GETSIG:
    case F_GETLEASE:
    case F_GETPIPE_SZ:
    case F_GET_SEALS:
      return ARG_NONE;
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
    case F_SETFD:
    case F_SETFL:
    case F_SETOWN:
    case F_SETSIG:
    case F_SETLEASE:
    case F_NOTIFY:
    case F_SETPIPE_SZ:
    case F_ADD_SEALS:
      return ARG_INT;
    default:
      return ARG_PTR;
    }
}

#if __TIMESIZE == 32
/* A 32-bit program built with 64-bit time_t calls this one.  */
int __fcntl_time64 (int fd, int cmd, ...);
#endif

static int
do_fcntl (int fd, int cmd, enum fcntl_arg kind, int iarg, void *parg,
          int wide)
{
  struct call c = { K_FCNTL, fd, NO_VALUE, NULL, NO_VALUE, cmd, NO_VALUE };
  char args[64];
  snprintf (args, sizeof args, "fd=%d cmd=%d arg=%#x", fd, cmd,
            kind == ARG_INT ? (unsigned) iarg : 0u);
  int err = decide (&c);
  if (err)
    {
      log_call (K_FCNTL, args, -1, err, 1);
      errno = err;
      return -1;
    }
  int r;
#if __TIMESIZE == 32
  if (wide == 2)
    {
      REAL (__fcntl_time64);
      r = kind == ARG_NONE  ? real___fcntl_time64 (fd, cmd)
          : kind == ARG_INT ? real___fcntl_time64 (fd, cmd, iarg)
                            : real___fcntl_time64 (fd, cmd, parg);
    }
  else
#endif
  if (wide)
    {
      REAL (fcntl64);
      r = kind == ARG_NONE  ? real_fcntl64 (fd, cmd)
          : kind == ARG_INT ? real_fcntl64 (fd, cmd, iarg)
                            : real_fcntl64 (fd, cmd, parg);
    }
  else
    {
      REAL (fcntl);
      r = kind == ARG_NONE  ? real_fcntl (fd, cmd)
          : kind == ARG_INT ? real_fcntl (fd, cmd, iarg)
                            : real_fcntl (fd, cmd, parg);
    }
  log_call (K_FCNTL, args, r, r < 0 ? errno : 0, 0);
  if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && fd >= 0
      && fd < MAX_TRACKED_FD && r < MAX_TRACKED_FD)
    fd_paths[r] = fd_paths[fd];
  return r;
}

#define FCNTL_BODY(wide)                                                      \
  enum fcntl_arg kind = fcntl_arg_kind (cmd);                                 \
  int iarg = 0;                                                               \
  void *parg = NULL;                                                          \
  va_list ap;                                                                 \
  va_start (ap, cmd);                                                         \
  if (kind == ARG_INT)                                                        \
    iarg = va_arg (ap, int);                                                  \
  else if (kind == ARG_PTR)                                                   \
    parg = va_arg (ap, void *);                                               \
  va_end (ap);                                                                \
  return do_fcntl (fd, cmd, kind, iarg, parg, wide)

int
fcntl (int fd, int cmd, ...)
{
  FCNTL_BODY (0);
}

int
fcntl64 (int fd, int cmd, ...)
{
  FCNTL_BODY (1);
}

#if __TIMESIZE == 32
int
__fcntl_time64 (int fd, int cmd, ...)
{
  FCNTL_BODY (2);
}
#endif

/* ---- sleeping ---- */

#define describe_sleep(args, size, ts)                                        \
  ((ts) ? (void) snprintf ((args), (size), "sec=%lld nsec=%ld",               \
                           (long long) (ts)->tv_sec, (long) (ts)->tv_nsec)     \
        : (void) snprintf ((args), (size), "(null)"))

#if __TIMESIZE == 32
/* The C library's 64-bit timespec of a 32-bit machine.  */
struct timespec64
{
  int64_t tv_sec;
#if __BYTE_ORDER == __BIG_ENDIAN
  int32_t pad;
  int32_t tv_nsec;
#else
  int32_t tv_nsec;
  int32_t pad;
#endif
};
#endif

#if __TIMESIZE == 32
int __nanosleep64 (const struct timespec64 *req, struct timespec64 *rem);
int __clock_nanosleep_time64 (clockid_t clock, int flags,
                              const struct timespec64 *req,
                              struct timespec64 *rem);
int __ppoll64 (struct pollfd *fds, nfds_t n, const struct timespec64 *ts,
               const sigset_t *mask);
int __ppoll64_chk (struct pollfd *fds, nfds_t n, const struct timespec64 *ts,
                   const sigset_t *mask, size_t fdslen);
#endif

/* Decide for a sleep described by args; 0 lets it through.  */
static void
log_wait_begins (const char *args)
{
  if (log_fd < 0 || busy)
    return;
  int saved = errno;
  char line[200];
  int n = snprintf (line, sizeof line, "waits %s\n", args);
  if (n > 0)
    syscall (SYS_write, log_fd, line,
             (size_t) (n < (int) sizeof line ? n : (int) sizeof line - 1));
  errno = saved;
}

static int
sleep_fault (const char *args)
{
  struct call c = { K_NANOSLEEP, NO_VALUE, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  int err = decide (&c);
  if (err)
    log_call (K_NANOSLEEP, args, -1, err, 1);
  else
    log_wait_begins (args);
  return err;
}

/* nanosleep and its 64-bit-time twin: -1 and errno on failure.  */
#define NANOSLEEP_BODY(real)                                                  \
  char args[64];                                                              \
  describe_sleep (args, sizeof args, req);                                    \
  int err = sleep_fault (args);                                               \
  if (err)                                                                    \
    {                                                                         \
      errno = err;                                                            \
      return -1;                                                              \
    }                                                                         \
  REAL (real);                                                                \
  int r = real_##real (req, rem);                                             \
  log_call (K_NANOSLEEP, args, r, r < 0 ? errno : 0, 0);                      \
  return r

/* clock_nanosleep returns the error number, as it does for real.  */
#define CLOCK_NANOSLEEP_BODY(real)                                            \
  char args[64];                                                              \
  describe_sleep (args, sizeof args, req);                                    \
  int err = sleep_fault (args);                                               \
  if (err)                                                                    \
    return err;                                                               \
  REAL (real);                                                                \
  int r = real_##real (clock, flags, req, rem);                               \
  log_call (K_NANOSLEEP, args, r ? -1 : 0, r, 0);                             \
  return r

int
nanosleep (const struct timespec *req, struct timespec *rem)
{
  NANOSLEEP_BODY (nanosleep);
}

int
clock_nanosleep (clockid_t clock, int flags, const struct timespec *req,
                 struct timespec *rem)
{
  CLOCK_NANOSLEEP_BODY (clock_nanosleep);
}

#if __TIMESIZE == 32
int
__nanosleep64 (const struct timespec64 *req, struct timespec64 *rem)
{
  NANOSLEEP_BODY (__nanosleep64);
}

int
__clock_nanosleep_time64 (clockid_t clock, int flags,
                          const struct timespec64 *req, struct timespec64 *rem)
{
  CLOCK_NANOSLEEP_BODY (__clock_nanosleep_time64);
}
#endif

/* The follow loop's pause in its event mode: counted and failed as a
   sleep, so that rules about sleeping hold in both of its modes.  A poll
   that does not wait is no pause (the polling loop's look at its standard
   output before a sleep): neither counted nor failed.  */
#define POLL_FAULT(name, n, when)                                             \
  char args[96] = "";                                                         \
  if (log_fd >= 0)                                                            \
    snprintf (args, sizeof args, "%s nfds=%lu %s", (name),                    \
              (unsigned long) (n), (when));                                   \
  int err = sleep_fault (args);                                               \
  if (err)                                                                    \
    {                                                                         \
      errno = err;                                                            \
      return -1;                                                              \
    }

#define PPOLL_BODY(real)                                                      \
  REAL (real);                                                                \
  if (ts && ts->tv_sec == 0 && ts->tv_nsec == 0)                              \
    return real_##real (fds, n, ts, mask);                                    \
  char when[64] = "";                                                         \
  if (log_fd >= 0)                                                            \
    describe_sleep (when, sizeof when, ts);                                   \
  POLL_FAULT ("ppoll", n, when);                                              \
  int r = real_##real (fds, n, ts, mask);                                     \
  log_call (K_NANOSLEEP, args, r, r < 0 ? errno : 0, 0);                      \
  return r

static int
do_poll (struct pollfd *fds, nfds_t n, int timeout_ms)
{
  REAL (poll);
  if (timeout_ms == 0)
    return real_poll (fds, n, timeout_ms);
  char when[32];
  snprintf (when, sizeof when, "ms=%d", timeout_ms);
  POLL_FAULT ("poll", n, when);
  int r = real_poll (fds, n, timeout_ms);
  log_call (K_NANOSLEEP, args, r, r < 0 ? errno : 0, 0);
  return r;
}

int
ppoll (struct pollfd *fds, nfds_t n, const struct timespec *ts,
       const sigset_t *mask)
{
  PPOLL_BODY (ppoll);
}

int __ppoll_chk (struct pollfd *fds, nfds_t n, const struct timespec *ts,
                 const sigset_t *mask, size_t fdslen);

int
__ppoll_chk (struct pollfd *fds, nfds_t n, const struct timespec *ts,
             const sigset_t *mask, size_t fdslen)
{
  if (fdslen / sizeof *fds < n)
    abort ();
  return ppoll (fds, n, ts, mask);
}

#if __TIMESIZE == 32
int
__ppoll64 (struct pollfd *fds, nfds_t n, const struct timespec64 *ts,
           const sigset_t *mask)
{
  PPOLL_BODY (__ppoll64);
}

int
__ppoll64_chk (struct pollfd *fds, nfds_t n, const struct timespec64 *ts,
               const sigset_t *mask, size_t fdslen)
{
  if (fdslen / sizeof *fds < n)
    abort ();
  return __ppoll64 (fds, n, ts, mask);
}
#endif

int
poll (struct pollfd *fds, nfds_t n, int timeout_ms)
{
  return do_poll (fds, n, timeout_ms);
}

int __poll_chk (struct pollfd *fds, nfds_t n, int timeout_ms, size_t fdslen);

int
__poll_chk (struct pollfd *fds, nfds_t n, int timeout_ms, size_t fdslen)
{
  if (fdslen / sizeof *fds < n)
    abort ();
  return do_poll (fds, n, timeout_ms);
}

/* ---- kill ---- */

int
kill (pid_t pid, int sig)
{
  struct call c = { K_KILL, pid, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  char args[48];
  snprintf (args, sizeof args, "pid=%d sig=%d", (int) pid, sig);
  int err = decide (&c);
  if (err)
    {
      log_call (K_KILL, args, -1, err, 1);
      errno = err;
      return -1;
    }
  REAL (kill);
  int r = real_kill (pid, sig);
  log_call (K_KILL, args, r, r < 0 ? errno : 0, 0);
  return r;
}

/* ---- inotify ---- */

static int
do_inotify_init (int flags, int wide)
{
  struct call c = { K_INOTIFY_INIT, NO_VALUE, NO_VALUE, NULL, NO_VALUE,
                    NO_VALUE, NO_VALUE };
  char args[32];
  snprintf (args, sizeof args, "flags=%#x", (unsigned) flags);
  int err = decide (&c);
  if (err)
    {
      log_call (K_INOTIFY_INIT, args, -1, err, 1);
      errno = err;
      return -1;
    }
  int r;
  if (wide)
    {
      REAL (inotify_init1);
      r = real_inotify_init1 (flags);
    }
  else
    {
      REAL (inotify_init);
      r = real_inotify_init ();
    }
  log_call (K_INOTIFY_INIT, args, r, r < 0 ? errno : 0, 0);
  return r;
}

int
inotify_init (void)
{
  return do_inotify_init (0, 0);
}

int
inotify_init1 (int flags)
{
  return do_inotify_init (flags, 1);
}

/* ---- a remote file system ---- */

/* The path of what path names: for /proc/self/fd/N what N is open on,
   else path with its links resolved; path itself when neither works.  */
static const char *
resolved (const char *path, char *buf, size_t size)
{
  if (!path)
    return path;
  if (strncmp (path, "/proc/self/fd/", 14) == 0)
    {
      ssize_t n = readlink (path, buf, size - 1);
      if (n <= 0)
        return path;
      buf[n] = '\0';
      return buf;
    }
  /* The C library's allocations on our behalf are not the program's.  */
  busy = 1;
  char *r = realpath (path, NULL);
  if (r)
    {
      snprintf (buf, size, "%s", r);
      free (r);
    }
  busy = 0;
  return r ? buf : path;
}

/* The remote rule whose directory holds path (resolved), or -1.  */
static int
remote_rule (const char *path)
{
  if (!ready || !path)
    return -1;
  for (int i = 0; i < n_rules; i++)
    {
      const struct rule *r = &rules[i];
      size_t len = strlen (r->path);
      if (r->kind == K_REMOTE && r->has_path
          && strncmp (path, r->path, len) == 0
          && (path[len] == '\0' || path[len] == '/'))
        return i;
    }
  return -1;
}

#define NFS_MAGIC 0x6969

#define STATFS_BODY(real, type, what, arg, fmt)                               \
  REAL (real);                                                                \
  int r = real_##real (arg, st);                                              \
  char buf[MAX_PATH_LEN];                                                     \
  char proc[64];                                                              \
  what;                                                                       \
  if (r == 0 && remote_rule (resolved (where, buf, sizeof buf)) >= 0)         \
    {                                                                         \
      st->f_type = NFS_MAGIC;                                                 \
      calls[K_REMOTE]++;                                                      \
      char args[MAX_PATH_LEN + 32];                                           \
      snprintf (args, sizeof args, #real " " fmt " NFS", arg);                \
      log_call (K_REMOTE, args, r, 0, 0);                                     \
    }                                                                         \
  return r

#define BY_FD                                                                 \
  snprintf (proc, sizeof proc, "/proc/self/fd/%d", fd);                       \
  const char *where = proc
#define BY_PATH                                                               \
  (void) proc;                                                                \
  const char *where = path

int
statfs (const char *path, struct statfs *st)
{
  STATFS_BODY (statfs, struct statfs, BY_PATH, path, "path=%s");
}

int
statfs64 (const char *path, struct statfs64 *st)
{
  STATFS_BODY (statfs64, struct statfs64, BY_PATH, path, "path=%s");
}

int
fstatfs (int fd, struct statfs *st)
{
  STATFS_BODY (fstatfs, struct statfs, BY_FD, fd, "fd=%d");
}

int
fstatfs64 (int fd, struct statfs64 *st)
{
  STATFS_BODY (fstatfs64, struct statfs64, BY_FD, fd, "fd=%d");
}

/* The empty directory that stands for path (resolved) under remote rule
   ri: the same one for the same path, as the kernel gives the same watch
   for the same file.  Null when it cannot be made.  */
#define MAX_QUIET 64
static char quiet_parent[MAX_PATH_LEN];
static char quiet_for[MAX_QUIET][MAX_PATH_LEN];
static char quiet_dir[MAX_QUIET][MAX_PATH_LEN + 16];
static int n_quiet;

static const char *
quiet_directory (int ri, const char *path)
{
  for (int i = 0; i < n_quiet; i++)
    if (strcmp (quiet_for[i], path) == 0)
      return quiet_dir[i];
  if (n_quiet == MAX_QUIET)
    return NULL;
  if (!quiet_parent[0])
    {
      snprintf (quiet_parent, sizeof quiet_parent, "%s.quiet-XXXXXX",
                rules[ri].path);
      if (!mkdtemp (quiet_parent))
        {
          quiet_parent[0] = '\0';
          return NULL;
        }
    }
  snprintf (quiet_dir[n_quiet], sizeof quiet_dir[n_quiet], "%s/%d",
            quiet_parent, n_quiet);
  if (mkdir (quiet_dir[n_quiet], 0700) != 0)
    return NULL;
  snprintf (quiet_for[n_quiet], sizeof quiet_for[n_quiet], "%s", path);
  return quiet_dir[n_quiet++];
}

int
inotify_add_watch (int fd, const char *path, uint32_t mask)
{
  char buf[MAX_PATH_LEN];
  const char *real_path = resolved (path, buf, sizeof buf);
  struct call c = { K_INOTIFY_ADD_WATCH, fd, NO_VALUE, path, NO_VALUE,
                    NO_VALUE, NO_VALUE };

  char args[MAX_PATH_LEN + 64];
  snprintf (args, sizeof args, "fd=%d path=%s mask=%#x", fd,
            path ? path : "(null)", (unsigned) mask);
  watched_real_path = real_path != path ? real_path : NULL;
  int err = decide (&c);
  watched_real_path = NULL;
  if (err)
    {
      log_call (K_INOTIFY_ADD_WATCH, args, -1, err, 1);
      errno = err;
      return -1;
    }
  REAL (inotify_add_watch);
  const int ri = remote_rule (real_path);
  const char *quiet = ri >= 0 ? quiet_directory (ri, real_path) : NULL;
  if (quiet)
    {
      size_t used = strlen (args);
      snprintf (args + used, sizeof args - used, " watched=%s", quiet);
    }
  int r = real_inotify_add_watch (fd, quiet ? quiet : path, mask);
  log_call (K_INOTIFY_ADD_WATCH, args, r, r < 0 ? errno : 0, 0);
  return r;
}

/* ---- inotify queue overflow ---- */

static int
has_overflow_rule (void)
{
  for (int i = 0; i < n_rules; i++)
    if (rules[i].kind == K_INOTIFY_OVERFLOW)
      return 1;
  return 0;
}

/* Whether fd is an inotify instance, whatever descriptor it was moved to.  */
static int
is_inotify_fd (int fd)
{
  char path[64], target[64];
  snprintf (path, sizeof path, "/proc/self/fd/%d", fd);
  long len = syscall (SYS_readlinkat, AT_FDCWD, path, target,
                      sizeof target - 1);
  if (len < 0)
    return 0;
  target[len] = '\0';
  return strcmp (target, "anon_inode:inotify") == 0;
}

/* After a read of r bytes into buf (n bytes long): a read of events that a
   rule fails returns one IN_Q_OVERFLOW record instead of them.  */
static ssize_t
inotify_overflow (int fd, void *buf, size_t n, ssize_t r)
{
  if (r <= 0 || n < sizeof (struct inotify_event) || busy
      || !has_overflow_rule () || !is_inotify_fd (fd))
    return r;
  struct call c = { K_INOTIFY_OVERFLOW, fd, NO_VALUE, NULL, NO_VALUE,
                    NO_VALUE, NO_VALUE };
  if (!decide (&c))
    return r;
  struct inotify_event ev;
  memset (&ev, 0, sizeof ev);
  ev.wd = -1;
  ev.mask = IN_Q_OVERFLOW;
  memcpy (buf, &ev, sizeof ev);
  char args[64];
  snprintf (args, sizeof args, "fd=%d n=%zu read=%zd", fd, n, r);
  log_call (K_INOTIFY_OVERFLOW, args, (long) sizeof ev, 0, 1);
  return (ssize_t) sizeof ev;
}

/* ---- malloc ---- */

void *
malloc (size_t n)
{
  struct call c = { K_MALLOC, NO_VALUE, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    (long) n };
  int err = decide (&c);
  char args[48] = "";
  if (log_fd >= 0 && (log_malloc || err) && !busy)
    snprintf (args, sizeof args, "n=%zu", n);
  if (err)
    {
      log_call (K_MALLOC, args, 0, err, 1);
      errno = err;
      return NULL;
    }
  void *p = __libc_malloc (n);
  if (log_fd >= 0 && log_malloc && !busy)
    log_call (K_MALLOC, args, p ? 1 : 0, p ? 0 : errno, 0);
  return p;
}

/* ---- stdio ---- */

static int
fwrite_fault (FILE *stream, size_t size, size_t n, const char *variant)
{
  struct call c = { K_FWRITE, fileno (stream), NO_VALUE, NULL, NO_VALUE,
                    NO_VALUE, NO_VALUE };
  int err = decide (&c);
  if (err)
    {
      char args[80];
      snprintf (args, sizeof args, "%s fd=%d n=%zu", variant, fileno (stream),
                size * n);
      log_call (K_FWRITE, args, 0, err, 1);
    }
  return err;
}

size_t
fwrite (const void *buf, size_t size, size_t n, FILE *stream)
{
  int err = fwrite_fault (stream, size, n, "fwrite");
  if (err)
    {
      errno = err;
      return 0;
    }
  REAL (fwrite);
  return real_fwrite (buf, size, n, stream);
}

/* An inline macro of the optimised headers would stand in the way.  */
#undef fwrite_unlocked

size_t
fwrite_unlocked (const void *buf, size_t size, size_t n, FILE *stream)
{
  int err = fwrite_fault (stream, size, n, "fwrite_unlocked");
  if (err)
    {
      errno = err;
      return 0;
    }
  REAL (fwrite_unlocked);
  return real_fwrite_unlocked (buf, size, n, stream);
}

char *
strerror (int errnum)
{
  struct call c = { K_STRERROR, NO_VALUE, NO_VALUE, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  char args[32];
  snprintf (args, sizeof args, "errnum=%d", errnum);
  int err = decide (&c);
  if (err)
    {
      log_call (K_STRERROR, args, 0, err, 1);
      return NULL;
    }
  REAL (strerror);
  char *s = real_strerror (errnum);
  log_call (K_STRERROR, args, 1, 0, 0);
  return s;
}

/* ---- zero-copy calls ---- */

ssize_t
copy_file_range (int in, off64_t *in_off, int out, off64_t *out_off,
                 size_t n, unsigned int flags)
{
  struct call c = { K_COPY_FILE_RANGE, in, out, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  char args[64];
  snprintf (args, sizeof args, "in=%d out=%d n=%zu", in, out, n);
  int err = decide (&c);
  if (err)
    {
      log_call (K_COPY_FILE_RANGE, args, -1, err, 1);
      errno = err;
      return -1;
    }
  REAL (copy_file_range);
  ssize_t r = real_copy_file_range (in, in_off, out, out_off, n, flags);
  log_call (K_COPY_FILE_RANGE, args, r, r < 0 ? errno : 0, 0);
  return r;
}

static ssize_t
do_sendfile (int out, int in, off_t *off, size_t n, int wide)
{
  struct call c = { K_SENDFILE, in, out, NULL, NO_VALUE, NO_VALUE,
                    NO_VALUE };
  char args[64];
  snprintf (args, sizeof args, "out=%d in=%d n=%zu", out, in, n);
  int err = decide (&c);
  if (err)
    {
      log_call (K_SENDFILE, args, -1, err, 1);
      errno = err;
      return -1;
    }
  ssize_t r;
  if (wide)
    {
      REAL (sendfile64);
      r = real_sendfile64 (out, in, (off64_t *) off, n);
    }
  else
    {
      REAL (sendfile);
      r = real_sendfile (out, in, off, n);
    }
  log_call (K_SENDFILE, args, r, r < 0 ? errno : 0, 0);
  return r;
}

ssize_t
sendfile (int out, int in, off_t *off, size_t n)
{
  return do_sendfile (out, in, off, n, 0);
}

ssize_t
sendfile64 (int out, int in, off64_t *off, size_t n)
{
  return do_sendfile (out, in, (off_t *) off, n, 1);
}

ssize_t
splice (int in, off64_t *in_off, int out, off64_t *out_off, size_t n,
        unsigned int flags)
{
  struct call c = { K_SPLICE, in, out, NULL, NO_VALUE, NO_VALUE, NO_VALUE };
  char args[64];
  snprintf (args, sizeof args, "in=%d out=%d n=%zu", in, out, n);
  int err = decide (&c);
  if (err)
    {
      log_call (K_SPLICE, args, -1, err, 1);
      errno = err;
      return -1;
    }
  REAL (splice);
  ssize_t r = real_splice (in, in_off, out, out_off, n, flags);
  log_call (K_SPLICE, args, r, r < 0 ? errno : 0, 0);
  return r;
}
