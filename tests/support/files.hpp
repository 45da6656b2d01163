// Temporary directories and files for tests.
#pragma once

#include <string>
#include <sys/types.h>

namespace lorp_test {

// A fresh directory under TMPDIR (or /tmp), removed with its contents on
// destruction.  Mode 0755 so that an unprivileged user can enter it.
class Temp_dir
{
public:
  Temp_dir ();
  ~Temp_dir ();
  Temp_dir (const Temp_dir &) = delete;
  Temp_dir &operator= (const Temp_dir &) = delete;

  const std::string &path () const { return path_; }
  // path() + "/" + name
  std::string file (const std::string &name) const;
  // Create (or replace) a file with the given content; returns its path.
  std::string write (const std::string &name, const std::string &content) const;
  // Append to a file (created if missing).
  void append (const std::string &name, const std::string &content) const;

private:
  std::string path_;
};

std::string read_file (const std::string &path);

// An unnamed temporary file (created and unlinked at once, close-on-exec):
// unlike a pipe it never fills up while nobody reads it.
int unlinked_temp_fd ();
// The lowest free descriptor: one leaked by the code under test pushes it
// up.
int lowest_free_fd ();
// Everything in the file behind fd, from offset 0, whatever fd's offset.
std::string fd_contents (int fd);
void write_file (const std::string &path, const std::string &content);
// Open the FIFO at path for writing (O_NONBLOCK) as soon as a reader has it
// open, trying for up to 10 seconds: the descriptor, or -1 with errno set.
int open_fifo_writer (const std::string &path);
void append_file (const std::string &path, const std::string &content);

// A sparse file of size bytes (all holes) that ends with tail; false when
// the file system here cannot hold a file that large.
bool write_sparse_file (const std::string &path, off_t size,
                        const std::string &tail);

}  // namespace lorp_test
