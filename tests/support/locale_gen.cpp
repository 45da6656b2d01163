#include "tests/support/locale_gen.hpp"

#include <bit>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace lorp_test {

std::optional<std::string>
generated_locale_dir (const std::string &input, const std::string &charmap)
{
  // One directory for the whole process; removed at exit.
  static std::unique_ptr<Temp_dir> dir;
  static std::map<std::string, bool> made;
  if (!dir)
    dir = std::make_unique<Temp_dir> ();

  const std::string name = input + "." + charmap;
  // A build for a big-endian machine has its locales made at build time.
  const std::string prebuilt = LORP_TEST_LOCPATH;
  struct stat st;
  if (!prebuilt.empty ()
      && stat ((prebuilt + "/" + name + "/LC_CTYPE").c_str (), &st) == 0)
    return prebuilt;
  auto it = made.find (name);
  if (it == made.end ())
    {
      Run_options opts;
      opts.timeout = std::chrono::seconds (60);
      // Locale files are read in the byte order of the program's machine.
      std::vector<std::string> argv{"localedef"};
      if constexpr (std::endian::native == std::endian::big)
        argv.push_back ("--big-endian");
      argv.insert (argv.end (), {"-i", input, "-f", charmap, dir->file (name)});
      Result r = run (argv, opts);
      // localedef exits 1 for mere warnings; the locale is there or not.
      const bool ok = r.status >= 0 && r.status <= 1
                      && stat ((dir->file (name) + "/LC_CTYPE").c_str (), &st)
                           == 0;
      it = made.emplace (name, ok).first;
    }
  if (!it->second)
    return std::nullopt;
  return dir->path ();
}

}  // namespace lorp_test
