/*
 * Keeps a vector of snapshots sorted by record index, searched by binary search. note_quiet stores
 * a snapshot, still_quiet compares it with fresh status queries and counts each match, and
 * forget_look hands that count back and disables the entry. Disabled entries stay in place, so a
 * later note for the same record overwrites its slot.
 */
#include "src/follow/quiet.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "src/file_spec.hpp"
#include "src/follow/copy.hpp"

namespace lorp {

namespace {

// Where record i's look is, or would go.
std::vector<Quiet_look>::iterator
look_of (Quiet_looks *q, std::size_t i)
{
  return std::lower_bound (
      q->looks.begin (), q->looks.end (), i,
      [] (const Quiet_look &l, std::size_t k) { return l.i < k; });
}

}  // namespace

std::uintmax_t
forget_look (Quiet_looks *q, std::size_t i)
{
  // Most runs note no record: their turns pay nothing for this.
  if (q->looks.empty ())
    return 0;
  const auto at = look_of (q, i);
  if (at == q->looks.end () || at->i != i || at->fd < 0)
    return 0;
  // With -1 here a second call returns 0, so the count is handed over only once.
  at->fd = -1;
  return at->passes;
}

void
note_quiet (Quiet_looks *q, std::size_t i, const File_spec *f, bool by_name,
            std::uintmax_t passes_left)
{
  // Descriptor and name pointer are borrowed from f, so both must stay valid until forget_look.
  const Quiet_look look = {i,
                           f->fd,
                           f->mode,
                           f->size,
                           f->mtime,
                           by_name ? f->name : nullptr,
                           f->dev,
                           f->ino,
                           0,
                           passes_left};
  const auto at = look_of (q, i);
  if (at != q->looks.end () && at->i == i)
    *at = look;
  else
    q->looks.insert (at, look);
}

bool
still_quiet (Quiet_looks *q, std::size_t i, bool interval_pass)
{
  const auto at = look_of (q, i);
  // With passes_left 3, three calls can return true; the fourth returns false before any query.
  if (at == q->looks.end () || at->i != i || at->fd < 0
      || at->passes >= at->passes_left || (at->name && !interval_pass))
    return false;
  struct stat st;
  if (fstat (at->fd, &st) != 0
      || !unchanged (at->mode, at->size, at->mtime, &st))
    return false;
  // This query overwrites st, so the descriptor's status has to be compared first.
  if (at->name
      && (stat (at->name, &st) != 0 || st.st_dev != at->dev
          || st.st_ino != at->ino))
    return false;
  at->passes++;
  return true;
}

bool
valid_quiet (const Quiet_looks *q)
{
  return std::adjacent_find (q->looks.begin (), q->looks.end (),
                             [] (const Quiet_look &a, const Quiet_look &b) {
                               // Equality counts as a violation too: indices 2, 5, 5 are rejected.
                               return a.i >= b.i;
                             })
         == q->looks.end ();
}

}  // namespace lorp
