/*
 * Stands between the code under test and the C library by way of the linker's --wrap option, which
 * sends calls of a name to __wrap_name and keeps the original as __real_name. A test fills alloc
 * or read_script, arms it, makes its call and disarms it; the wrappers then log or count the call
 * and either fail it or pass it on. The scripts are plain globals without locking, so an armed
 * stretch must stay on one thread.
 */
#include "tests/lib_wrap/wrap.hpp"

#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
void *__real_malloc (std::size_t n);
void *__real_realloc (void *p, std::size_t n);
void *__real_calloc (std::size_t n, std::size_t s);
void __real_free (void *p);
ssize_t __real_read (int fd, void *buf, std::size_t count);
char *__real_strerror (int errnum);
}

namespace lorp_wrap {

Alloc_script alloc;
Read_script read_script;
bool strerror_gives_null;

namespace {

// No stdio in here: it could allocate, and would be logged itself.
class Line
{
public:
  // Text that does not fit in the 128 bytes is dropped, the final newline included.
  Line &text (const char *s)
  {
    while (*s && len_ < sizeof buf_)
      buf_[len_++] = *s++;
    return *this;
  }
  // Digits are produced lowest first and copied backwards: 120 is held as 0, 2, 1. The do loop
  // gives 0 its one digit, and 24 places are enough for the 20 digits of a 64-bit size.
  Line &number (std::size_t n)
  {
    char digits[24];
    int i = 0;
    do
      digits[i++] = char ('0' + n % 10);
    while ((n /= 10) != 0);
    while (i > 0 && len_ < sizeof buf_)
      buf_[len_++] = digits[--i];
    return *this;
  }
  Line &block (const void *p) { return text (p ? "block" : "null"); }
  void put (int fd)
  {
    text ("\n");
    // The negation uses the result, since GCC can warn about an ignored one despite a plain cast
    // to void.
    if (fd >= 0)
      (void) !write (fd, buf_, len_);
  }

private:
  char buf_[128];
  std::size_t len_ = 0;
};

bool
fails (std::size_t n)
{
  return n ? alloc.fail_nonzero : alloc.fail_zero;
}

}  // namespace

}  // namespace lorp_wrap

using namespace lorp_wrap;

extern "C" void *
__wrap_malloc (std::size_t n)
{
  if (!alloc.armed)
    return __real_malloc (n);
  alloc.calls++;
  Line ().text ("malloc(").number (n).text (")").put (alloc.log_fd);
  return fails (n) ? nullptr : __real_malloc (n);
}

extern "C" void *
__wrap_realloc (void *p, std::size_t n)
{
  if (!alloc.armed)
    return __real_realloc (p, n);
  alloc.calls++;
  Line ()
      .text ("realloc(")
      .block (p)
      .text (",")
      .number (n)
      .text (")")
      .put (alloc.log_fd);
  // A scripted failure leaves p allocated, as a real failed realloc does.
  return fails (n) ? nullptr : __real_realloc (p, n);
}

extern "C" void *
__wrap_calloc (std::size_t n, std::size_t s)
{
  if (!alloc.armed)
    return __real_calloc (n, s);
  alloc.calls++;
  Line ()
      .text ("calloc(")
      .number (n)
      .text (",")
      .number (s)
      .text (")")
      .put (alloc.log_fd);
  // Either factor being 0 makes this a zero-size request, and no product is formed that could
  // overflow.
  return fails (n && s) ? nullptr : __real_calloc (n, s);
}

extern "C" void
__wrap_free (void *p)
{
  if (alloc.armed)
    {
      alloc.calls++;
      Line ().text ("free(").block (p).text (")").put (alloc.log_fd);
    }
  __real_free (p);
}

extern "C" ssize_t
__wrap_read (int fd, void *buf, std::size_t count)
{
  if (!read_script.armed)
    return __real_read (fd, buf, count);
  const int call = read_script.calls++;
  if (call < max_read_calls)
    read_script.counts[call] = count;
  int e = 0;
  // The listed errors come first whatever the size: with errors {EINTR} and n_errors 1, call 0 is
  // interrupted and the size matters from call 1 on.
  if (call < read_script.n_errors)
    e = read_script.errors[call];
  else if (read_script.einval_above && count > read_script.einval_above)
    e = EINVAL;
  else
    e = read_script.always_errno;
  if (e)
    {
      errno = e;
      return -1;
    }
  return __real_read (fd, buf, count);
}

extern "C" char *
__wrap_strerror (int errnum)
{
  return strerror_gives_null ? nullptr : __real_strerror (errnum);
}
