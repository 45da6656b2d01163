/*
 * Gives tests scratch directories, unnamed temporary files and whole-file reads and writes.
 * Temp_dir turns names into paths under its directory and hands the work to the free functions.
 * Many failures throw, which ends a test whose setup broke, while write_sparse_file and
 * open_fifo_writer return some outcomes for the caller to judge.
 */
#include "tests/support/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.hpp"

namespace lorp_test {

Temp_dir::Temp_dir ()
{
  const char *tmp = getenv ("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the template has to
  // be a writable string.
  std::string tmpl = std::string (tmp && *tmp ? tmp : "/tmp") + "/lorp-test-XXXXXX";
  if (!mkdtemp (tmpl.data ()))
    throw std::runtime_error (std::string ("mkdtemp: ") + strerror (errno));
  path_ = tmpl;
  // mkdtemp creates the directory with mode 0700, which would keep other users out.
  chmod (path_.c_str (), 0755);
}

Temp_dir::~Temp_dir ()
{
  // With an error code, a failed removal is reported in ec instead of thrown out of the
  // destructor.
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

int
lowest_free_fd ()
{
  // POSIX open returns the lowest unused number. It is closed again at once, so the result holds
  // only until something else opens a descriptor.
  const int fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0)
    close (fd);
  return fd;
}

int
unlinked_temp_fd ()
{
  const char *dir = getenv ("TMPDIR");
  std::string templ = std::string (dir && *dir ? dir : "/tmp")
                      + "/lorp-capture-XXXXXX";
  int fd = mkostemp (templ.data (), O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error (std::string ("mkostemp: ") + strerror (errno));
  // The file's data lives on until the last descriptor for it is closed, so no cleanup by name is
  // needed.
  unlink (templ.c_str ());
  return fd;
}

std::string
fd_contents (int fd)
{
  std::string s;
  char buf[65536];
  off_t pos = 0;
  for (;;)
    {
      // pread leaves the descriptor's own offset alone, so pos tracks the progress: 70000 bytes
      // may come as 65536, then 4464, then 0, which ends the loop.
      ssize_t n = pread (fd, buf, sizeof buf, pos);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        throw std::runtime_error (std::string ("pread: ") + strerror (errno));
      if (n == 0)
        return s;
      s.append (buf, n);
      pos += n;
    }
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

bool
write_sparse_file (const std::string &path, off_t size,
                   const std::string &tail)
{
  const int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    throw std::runtime_error ("cannot create " + path);
  // A refused size is the one failure returned as false; the others throw.
  if (ftruncate (fd, size) != 0)
    {
      close (fd);
      return false;
    }
  // The signed cast keeps the subtraction in off_t. Size 100 with a 3-byte tail writes at 97; a
  // tail longer than size gives a negative offset, which pwrite rejects.
  const off_t at = size - off_t (tail.size ());
  const bool written
      = pwrite (fd, tail.data (), tail.size (), at) == ssize_t (tail.size ());
  close (fd);
  if (!written)
    throw std::runtime_error ("cannot write the end of " + path);
  return true;
}

int
open_fifo_writer (const std::string &path)
{
  int fd = -1;
  eventually ([&] {
    // Without a reader, a non-blocking open for writing fails with ENXIO, the only error worth
    // retrying; another error ends the wait at once.
    fd = open (path.c_str (), O_WRONLY | O_NONBLOCK);
    return fd >= 0 || errno != ENXIO;
  });
  return fd;
}

}  // namespace lorp_test
