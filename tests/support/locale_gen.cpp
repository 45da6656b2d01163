#include "tests/support/locale_gen.hpp"

#include <map>
#include <memory>
#include <sys/stat.h>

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
  auto it = made.find (name);
  if (it == made.end ())
    {
      Run_options opts;
      opts.timeout = std::chrono::seconds (60);
      Result r = run ({"localedef", "-i", input, "-f", charmap,
                       dir->file (name)},
                      opts);
      struct stat st;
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
