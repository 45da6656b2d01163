// One implementation of the suffix-aware conversion for both widths: the
// uintmax_t and unsigned long entry points differ only in the type and the
// C library converter.
#include "lib/xstrtol.hpp"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace lorp {

namespace {

// Scale *x by factor, saturating at the type's maximum.
template <typename T>
strtol_error
bkm_scale (T *x, int scale_factor)
{
  const T factor = static_cast<T> (scale_factor);
  if (std::numeric_limits<T>::max () / factor < *x)
    {
      *x = std::numeric_limits<T>::max ();
      return LONGINT_OVERFLOW;
    }
  *x *= factor;
  return LONGINT_OK;
}

// A power is applied as repeated multiplications so that every step can
// report its own overflow; once saturated the value stays at the maximum.
template <typename T>
strtol_error
bkm_scale_by_power (T *x, int base, int power)
{
  int err = LONGINT_OK;
  while (power--)
    err |= bkm_scale (x, base);
  return static_cast<strtol_error> (err);
}

template <typename T>
strtol_error
xstrtol_impl (const char *s, char **ptr, int strtol_base, T *val,
              const char *valid_suffixes,
              T (*convert) (const char *, char **, int))
{
  assert (0 <= strtol_base && strtol_base <= 36);

  char *t_ptr;
  char **p = ptr ? ptr : &t_ptr;
  int err = LONGINT_OK;

  // The unsigned converters negate a minus-signed number instead of
  // refusing it, so a sign has to be caught before they see it.
  const char *q = s;
  while (std::isspace (static_cast<unsigned char> (*q)))
    q++;
  if (*q == '-')
    return LONGINT_INVALID;

  errno = 0;
  T tmp = convert (s, p, strtol_base);

  if (*p == s)
    {
      // A lone suffix letter means one of it: "k" is 1024.
      if (valid_suffixes && **p && std::strchr (valid_suffixes, **p))
        tmp = 1;
      else
        return LONGINT_INVALID;
    }
  else if (errno != 0)
    {
      if (errno != ERANGE)
        return LONGINT_INVALID;
      err = LONGINT_OVERFLOW;
    }

  if (!valid_suffixes)
    {
      *val = tmp;
      return static_cast<strtol_error> (err);
    }

  if (**p != '\0')
    {
      int base = 1024;
      int suffixes = 1;

      if (!std::strchr (valid_suffixes, **p))
        {
          *val = tmp;
          return static_cast<strtol_error> (err | LONGINT_INVALID_SUFFIX_CHAR);
        }

      // '0' in the set is a flag, not a letter: it allows KiB, KB and KD.
      if (std::strchr (valid_suffixes, '0'))
        switch (p[0][1])
          {
          case 'i':
            if (p[0][2] == 'B')
              suffixes += 2;
            break;
          case 'B':
          case 'D':
            base = 1000;
            suffixes++;
            break;
          }

      strtol_error overflow;
      switch (**p)
        {
        case 'b':
          overflow = bkm_scale (&tmp, 512);
          break;
        case 'B':
          overflow = bkm_scale (&tmp, 1024);
          break;
        case 'c':
          overflow = LONGINT_OK;
          break;
        case 'w':
          overflow = bkm_scale (&tmp, 2);
          break;
        case 'k':
        case 'K':
          overflow = bkm_scale_by_power (&tmp, base, 1);
          break;
        case 'm':
        case 'M':
          overflow = bkm_scale_by_power (&tmp, base, 2);
          break;
        case 'g':
        case 'G':
          overflow = bkm_scale_by_power (&tmp, base, 3);
          break;
        case 't':
        case 'T':
          overflow = bkm_scale_by_power (&tmp, base, 4);
          break;
        case 'P':
          overflow = bkm_scale_by_power (&tmp, base, 5);
          break;
        case 'E':
          overflow = bkm_scale_by_power (&tmp, base, 6);
          break;
        case 'Z':
          overflow = bkm_scale_by_power (&tmp, base, 7);
          break;
        case 'Y':
          overflow = bkm_scale_by_power (&tmp, base, 8);
          break;
        default:
          *val = tmp;
          return static_cast<strtol_error> (err | LONGINT_INVALID_SUFFIX_CHAR);
        }

      err |= overflow;
      *p += suffixes;
      if (**p)
        err |= LONGINT_INVALID_SUFFIX_CHAR;
    }

  *val = tmp;
  return static_cast<strtol_error> (err);
}

}  // namespace

strtol_error
xstrtoumax (const char *s, char **ptr, int strtol_base, std::uintmax_t *val,
            const char *valid_suffixes)
{
  return xstrtol_impl<std::uintmax_t> (s, ptr, strtol_base, val,
                                       valid_suffixes, std::strtoumax);
}

strtol_error
xstrtoul (const char *s, char **ptr, int strtol_base, unsigned long *val,
          const char *valid_suffixes)
{
  return xstrtol_impl<unsigned long> (s, ptr, strtol_base, val,
                                      valid_suffixes, std::strtoul);
}

}  // namespace lorp
