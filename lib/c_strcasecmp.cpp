#include "lib/c_strcasecmp.hpp"

namespace lorp {

namespace {

// Only the 26 ASCII letters fold: encoding names must compare the same way
// in every locale, including those where tolower maps 'I' elsewhere.
unsigned char
c_tolower (unsigned char c)
{
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

}  // namespace

int
c_strcasecmp (const char *s1, const char *s2)
{
  const unsigned char *p1 = reinterpret_cast<const unsigned char *> (s1);
  const unsigned char *p2 = reinterpret_cast<const unsigned char *> (s2);
  if (p1 == p2)
    return 0;

  unsigned char c1;
  unsigned char c2;
  do
    {
      c1 = c_tolower (*p1++);
      c2 = c_tolower (*p2++);
      if (c1 == '\0')
        break;
    }
  while (c1 == c2);

  return c1 - c2;
}

}  // namespace lorp
