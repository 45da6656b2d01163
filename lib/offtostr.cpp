#include "lib/offtostr.hpp"

namespace lorp {

namespace {

// Negative values are formatted with negative remainders, so that the most
// negative value needs no negation that would overflow.
template <typename T>
char *
inttostr (T i, char *buf)
{
  char *p = buf + int_bufsize_bound<T> - 1;
  *p = 0;
  if (i < 0)
    {
      do
        *--p = '0' - i % 10;
      while ((i /= 10) != 0);
      *--p = '-';
    }
  else
    {
      do
        *--p = '0' + i % 10;
      while ((i /= 10) != 0);
    }
  return p;
}

}  // namespace

char *
offtostr (off_t i, char *buf)
{
  return inttostr (i, buf);
}

char *
imaxtostr (std::intmax_t i, char *buf)
{
  return inttostr (i, buf);
}

}  // namespace lorp
