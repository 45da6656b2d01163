#include "lib/localcharset.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

namespace lorp {

namespace {

// Directory of charset.alias when CHARSETALIASDIR does not name one.
constexpr const char default_alias_dir[] = "/usr/local/lib";

// Pairs of NUL-terminated strings, ended by an empty string; loaded once.
const char *charset_aliases;

// Appends the two words to the table in *res (of *res_size bytes, the final
// empty string not counted).  On allocation failure the table is dropped:
// an empty table only costs the translation, never the encoding name.
bool
append_alias (char **res, std::size_t *res_size, const char *from,
              const char *to)
{
  std::size_t l1 = strlen (from);
  std::size_t l2 = strlen (to);
  std::size_t new_size = *res_size + l1 + 1 + l2 + 1;
  char *grown = static_cast<char *> (realloc (*res, new_size + 1));
  if (!grown)
    {
      free (*res);
      *res = nullptr;
      *res_size = 0;
      return false;
    }
  memcpy (grown + *res_size, from, l1 + 1);
  memcpy (grown + *res_size + l1 + 1, to, l2 + 1);
  *res = grown;
  *res_size = new_size;
  return true;
}

// Reads entries "FROM TO" until end of file or the first line that does not
// give two words; '#' starts a comment that runs to the end of its line.
char *
read_aliases (FILE *fp, std::size_t *res_size)
{
  char *res = nullptr;
  for (;;)
    {
      int c = getc (fp);
      if (c == EOF)
        break;
      if (c == '\n' || c == ' ' || c == '\t')
        continue;
      if (c == '#')
        {
          do
            c = getc (fp);
          while (c != EOF && c != '\n');
          if (c == EOF)
            break;
          continue;
        }
      ungetc (c, fp);

      char from[50 + 1];
      char to[50 + 1];
      if (fscanf (fp, "%50s %50s", from, to) < 2)
        break;
      if (!append_alias (&res, res_size, from, to))
        break;
    }
  return res;
}

char *
alias_file_name ()
{
  const char *dir = getenv ("CHARSETALIASDIR");
  if (!dir || !*dir)
    dir = default_alias_dir;
  std::size_t dir_len = strlen (dir);
  bool add_slash = dir[dir_len - 1] != '/';
  static const char base[] = "charset.alias";
  char *name
      = static_cast<char *> (malloc (dir_len + add_slash + sizeof base));
  if (!name)
    return nullptr;
  memcpy (name, dir, dir_len);
  if (add_slash)
    name[dir_len] = '/';
  memcpy (name + dir_len + add_slash, base, sizeof base);
  return name;
}

const char *
load_charset_aliases ()
{
  char *file_name = alias_file_name ();
  if (!file_name)
    return "";
  int fd = open (file_name, O_RDONLY | O_CLOEXEC);
  free (file_name);
  if (fd < 0)
    return "";
  FILE *fp = fdopen (fd, "r");
  if (!fp)
    {
      close (fd);
      return "";
    }

  std::size_t res_size = 0;
  char *res = read_aliases (fp, &res_size);
  fclose (fp);
  if (!res)
    return "";
  res[res_size] = '\0';
  return res;
}

const char *
get_charset_aliases ()
{
  if (!charset_aliases)
    charset_aliases = load_charset_aliases ();
  return charset_aliases;
}

}  // namespace

const char *
locale_charset ()
{
  const char *codeset = nl_langinfo (CODESET);
  if (!codeset)
    codeset = "";

  for (const char *p = get_charset_aliases (); *p;)
    {
      const char *to = p + strlen (p) + 1;
      if (strcmp (codeset, p) == 0 || (p[0] == '*' && p[1] == '\0'))
        {
          codeset = to;
          break;
        }
      p = to + strlen (to) + 1;
    }

  // An empty name would make callers guess; ASCII is what such systems mean.
  if (*codeset == '\0')
    codeset = "ASCII";
  return codeset;
}

}  // namespace lorp
