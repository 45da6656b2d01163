#include "lib/basename.hpp"

namespace lorp {

char *
last_component (const char *name)
{
  const char *base = name;
  bool last_was_slash = false;

  while (*base == '/')
    base++;

  // A trailing slash does not start a new component: dir/lorp/ gives lorp/.
  for (const char *p = base; *p; p++)
    {
      if (*p == '/')
        last_was_slash = true;
      else if (last_was_slash)
        {
          base = p;
          last_was_slash = false;
        }
    }

  return const_cast<char *> (base);
}

}  // namespace lorp
