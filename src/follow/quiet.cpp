#include "src/follow/quiet.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "src/file_spec.hpp"
#include "src/follow/copy.hpp"

namespace lorp {

namespace {

// Where record i's look is, or would go.
template <typename Looks>
auto
look_of (Looks &looks, std::size_t i)
{
  return std::lower_bound (
      looks.begin (), looks.end (), i,
      [] (const Quiet_look &l, std::size_t k) { return l.i < k; });
}

}  // namespace

void
forget_look (Quiet_looks *q, std::size_t i)
{
  // Most runs note no record: their turns pay nothing for this.
  if (q->looks.empty ())
    return;
  const auto at = look_of (q->looks, i);
  if (at != q->looks.end () && at->i == i)
    at->fd = -1;
}

void
note_quiet (Quiet_looks *q, std::size_t i, const File_spec *f)
{
  const Quiet_look look = {i, f->fd, f->mode, f->size, f->mtime};
  const auto at = look_of (q->looks, i);
  if (at != q->looks.end () && at->i == i)
    *at = look;
  else
    q->looks.insert (at, look);
}

bool
still_quiet (const Quiet_looks *q, std::size_t i)
{
  const auto at = look_of (q->looks, i);
  if (at == q->looks.end () || at->i != i || at->fd < 0)
    return false;
  struct stat st;
  return fstat (at->fd, &st) == 0
         && unchanged (at->mode, at->size, at->mtime, &st);
}

bool
valid_quiet (const Quiet_looks *q)
{
  return std::adjacent_find (q->looks.begin (), q->looks.end (),
                             [] (const Quiet_look &a, const Quiet_look &b) {
                               return a.i >= b.i;
                             })
         == q->looks.end ();
}

}  // namespace lorp
