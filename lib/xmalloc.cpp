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

  if (!p)
    {
      if (!n)
        {
          // Start with what a small-request malloc hands out cheaply.
          enum { DEFAULT_MXFAST = 64 };
          n = DEFAULT_MXFAST / s;
          n += !n;
        }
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
  return memset (xmalloc (s), 0, s);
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
  return memcpy (xmalloc (s), p, s);
}

char *
xstrdup (const char *string)
{
  return static_cast<char *> (xmemdup (string, strlen (string) + 1));
}

}  // namespace lorp
