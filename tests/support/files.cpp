#include "tests/support/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace lorp_test {

Temp_dir::Temp_dir ()
{
  const char *tmp = getenv ("TMPDIR");
  std::string tmpl = std::string (tmp && *tmp ? tmp : "/tmp") + "/lorp-test-XXXXXX";
  if (!mkdtemp (tmpl.data ()))
    throw std::runtime_error (std::string ("mkdtemp: ") + strerror (errno));
  path_ = tmpl;
  chmod (path_.c_str (), 0755);
}

Temp_dir::~Temp_dir ()
{
  std::error_code ec;
  std::filesystem::remove_all (path_, ec);
}

std::string
Temp_dir::file (const std::string &name) const
{
  return path_ + "/" + name;
}

std::string
Temp_dir::write (const std::string &name, const std::string &content) const
{
  std::string p = file (name);
  write_file (p, content);
  return p;
}

void
Temp_dir::append (const std::string &name, const std::string &content) const
{
  append_file (file (name), content);
}

std::string
read_file (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  if (!in)
    throw std::runtime_error ("cannot read " + path);
  return std::string (std::istreambuf_iterator<char> (in), {});
}

void
write_file (const std::string &path, const std::string &content)
{
  std::ofstream out (path, std::ios::binary | std::ios::trunc);
  out.write (content.data (), content.size ());
  if (!out)
    throw std::runtime_error ("cannot write " + path);
}

void
append_file (const std::string &path, const std::string &content)
{
  std::ofstream out (path, std::ios::binary | std::ios::app);
  out.write (content.data (), content.size ());
  if (!out)
    throw std::runtime_error ("cannot append to " + path);
}

}  // namespace lorp_test
