#include "src/follow/path_walk.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace lorp
{

namespace
{

// As many links as the kernel follows in one lookup.
constexpr int max_links = 40;

// The components of path, the last one at the front of the stack.
void
push_components (std::string_view path, std::vector<std::string> *stack)
{
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size ())
    {
      const std::size_t slash = std::min (path.find ('/', at), path.size ());
      if (slash > at)
        parts.emplace_back (path.substr (at, slash - at));
      at = slash + 1;
    }
  stack->insert (stack->end (), parts.rbegin (), parts.rend ());
}

std::string
join (const std::string &dir, const std::string &name)
{
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string
parent_of (const std::string &dir)
{
  const std::size_t slash = dir.rfind ('/');
  return slash == 0 || slash == std::string::npos ? "/"
                                                  : dir.substr (0, slash);
}

void
add_part (Path_walk *w, const std::string &dir, const std::string &entry)
{
  const Path_part p = { dir, entry };
  if (std::find (w->parts.begin (), w->parts.end (), p) == w->parts.end ())
    w->parts.push_back (p);
}

// dir and every directory above it, the root first, for their own move or
// removal.
void
add_with_ancestors (Path_walk *w, const std::string &dir)
{
  std::vector<std::string> chain;
  for (std::string d = dir;; d = parent_of (d))
    {
      chain.push_back (d);
      if (d == "/")
        break;
    }
  for (auto it = chain.rbegin (); it != chain.rend (); ++it)
    add_part (w, *it, "");
}

bool
read_link (const std::string &path, std::string *target)
{
  char buf[PATH_MAX];
  const ssize_t n = readlink (path.c_str (), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t> (n) >= sizeof buf)
    return false;
  target->assign (buf, static_cast<std::size_t> (n));
  return true;
}

} // namespace

Path_walk
walk_path (const char *name)
{
  Path_walk w;
  std::string cur = "/";
  if (name[0] != '/')
    {
      char buf[PATH_MAX];
      if (!getcwd (buf, sizeof buf))
        {
          w.failed = true;
          return w;
        }
      cur = buf;
    }
  add_with_ancestors (&w, cur);
  std::vector<std::string> stack;
  push_components (name, &stack);
  // Components of the name itself, as opposed to those of link targets.
  std::size_t own = stack.size ();
  int links = 0;
  while (!stack.empty ())
    {
      const std::string c = stack.back ();
      stack.pop_back ();
      const bool name_last = stack.size () < own && stack.empty ();
      own = std::min (own, stack.size ());
      if (c == ".")
        continue;
      if (c == ".." && !stack.empty ())
        {
          cur = parent_of (cur);
          continue;
        }
      const std::string next = join (cur, c);
      struct stat st;
      const bool exists = lstat (next.c_str (), &st) == 0;
      if (stack.empty () && !(exists && S_ISLNK (st.st_mode)))
        {
          // The last component: its file is reported through the watch of
          // its directory, which the caller sets.
          w.final_dir = cur;
          w.final_base = c;
          if (c == "..")
            w.final_dir = parent_of (cur), w.final_base.clear ();
          return w;
        }
      if (exists && S_ISLNK (st.st_mode))
        {
          std::string target;
          if (++links > max_links || !read_link (next, &target))
            {
              w.failed = true;
              return w;
            }
          if (name_last)
            w.last_is_link = true;
          else
            add_part (&w, cur, c);
          if (target[0] == '/')
            {
              cur = "/";
              add_part (&w, cur, "");
            }
          push_components (target, &stack);
          continue;
        }
      if (!exists || !S_ISDIR (st.st_mode))
        {
          add_part (&w, cur, c);
          w.gap = true;
          return w;
        }
      cur = next;
      add_part (&w, cur, "");
    }
  // The name ended in a slash or "..": a directory, no base to report on.
  w.final_dir = cur;
  return w;
}

} // namespace lorp
