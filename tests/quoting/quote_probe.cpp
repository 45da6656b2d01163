// A fresh process for the quoting tests.  The encoding's alias table is read
// once per process, and locales and catalogues are process-wide, so each
// setting is tried in a process of its own, set up from the environment:
// LC_ALL, LOCPATH, CHARSETALIASDIR, LANGUAGE, and QUOTE_PROBE_LOCALEDIR
// (where the catalogue of the domain "quoteprobe" lives).
//
//   quote_probe charset            the raw and the translated encoding name
//   quote_probe charset-twice TEXT the same, then again after writing TEXT
//                                  to the alias file
//   quote_probe quote ARG...       quote (ARG), each result ended by a NUL
//   quote_probe decodes ARG        exit 0 when ARG is one character of the
//                                  locale's encoding (its converter exists)
//   quote_probe STYLE ARG...       quotearg_style, STYLE a name of the table
//
// Exit status 3 when the locale of the environment does not exist.
#include <clocale>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <libintl.h>
#include <string>

#include "lib/localcharset.hpp"
#include "lib/quotearg.hpp"

namespace {

void
print_charset ()
{
  printf ("%s\n%s\n", nl_langinfo (CODESET), lorp::locale_charset ());
}

bool
rewrite_alias_file (const char *text)
{
  const char *dir = getenv ("CHARSETALIASDIR");
  if (!dir)
    return false;
  FILE *f = fopen ((std::string (dir) + "/charset.alias").c_str (), "w");
  if (!f)
    return false;
  fputs (text, f);
  return fclose (f) == 0;
}

int
style_index (const char *name)
{
  for (int i = 0; lorp::quoting_style_args[i]; i++)
    if (strcmp (lorp::quoting_style_args[i], name) == 0)
      return i;
  return -1;
}

}  // namespace

int
main (int argc, char **argv)
{
  if (!setlocale (LC_ALL, ""))
    return 3;
  if (const char *dir = getenv ("QUOTE_PROBE_LOCALEDIR"))
    {
      bindtextdomain ("quoteprobe", dir);
      textdomain ("quoteprobe");
    }
  if (argc < 2)
    return 2;

  if (strcmp (argv[1], "charset") == 0)
    print_charset ();
  else if (strcmp (argv[1], "charset-twice") == 0 && argc == 3)
    {
      print_charset ();
      if (!rewrite_alias_file (argv[2]))
        return 2;
      print_charset ();
    }
  else if (strcmp (argv[1], "decodes") == 0 && argc == 3)
    {
      std::mbstate_t st{};
      wchar_t wc;
      const std::size_t len = strlen (argv[2]);
      return std::mbrtowc (&wc, argv[2], len, &st) == len ? 0 : 1;
    }
  else
    {
      bool plain = strcmp (argv[1], "quote") == 0;
      int s = plain ? 0 : style_index (argv[1]);
      if (s < 0)
        return 2;
      for (int i = 2; i < argc; i++)
        {
          const char *q = plain ? lorp::quote (argv[i])
                                : lorp::quotearg_style (
                                    lorp::quoting_style_vals[s], argv[i]);
          fwrite (q, 1, strlen (q) + 1, stdout);
        }
    }
  return fflush (stdout) == 0 ? 0 : 2;
}
