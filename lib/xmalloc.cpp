#include "lib/xmalloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/xalloc_die.hpp"

namespace lorp {

void *
xmalloc (std::size_t n)
{
  void *p = malloc (n);
  if (!p && n != 0)
    xalloc_die ();
  return p;
}

char *
xcharalloc (std::size_t n)
{
  return static_cast<char *> (xmalloc (n));
}

void *
xnmalloc (std::size_t n, std::size_t s)
{
  if (SIZE_MAX / s < n)
    xalloc_die ();
  return xmalloc (n * s);
}

void *
xrealloc (void *p, std::size_t n)
{
  if (n == 0 && p)
    {
      free (p);
      return nullptr;
    }
  p = realloc (p, n);
  if (!p && n != 0)
    xalloc_die ();
  return p;
}

void *
xnrealloc (void *p, std::size_t n, std::size_t s)
{
  if (SIZE_MAX / s < n)
    xalloc_die ();
  return xrealloc (p, n * s);
}

void *
x2nrealloc (void *p, std::size_t *pn, std::size_t s)
{
  std::size_t n = *pn;

  if (n == 0)
    {
      // Start with what a small-request malloc hands out cheaply.  A live
      // block with a zero count starts the same way: growing zero by half
      // would leave it at zero, and xrealloc would free the block.
      enum { DEFAULT_MXFAST = 64 };
      n = DEFAULT_MXFAST / s;
      n += !n;
    }
  else if (!p)
    {
      // A first count comes from the caller and may be anything.
      if (SIZE_MAX / s < n)
        xalloc_die ();
    }
  else
    {
      // Grow by half, staying clear of size_t overflow in n * s.
      if (SIZE_MAX / 3 * 2 / s <= n)
        xalloc_die ();
      n += (n + 1) / 2;
    }

  *pn = n;
  return xrealloc (p, n * s);
}

void *
x2realloc (void *p, std::size_t *pn)
{
  return x2nrealloc (p, pn, 1);
}

void *
xzalloc (std::size_t s)
{
  void *p = xmalloc (s);
  // xmalloc (0) may be null, which memset must not see even for no bytes.
  if (s)
    memset (p, 0, s);
  return p;
}

void *
xcalloc (std::size_t n, std::size_t s)
{
  void *p = calloc (n, s);
  if (!p)
    xalloc_die ();
  return p;
}

void *
xmemdup (const void *p, std::size_t s)
{
  void *q = xmalloc (s);
  if (s)
    memcpy (q, p, s);
  return q;
}

char *
xstrdup (const char *string)
{
  return static_cast<char *> (xmemdup (string, strlen (string) + 1));
}

}  // namespace lorp
