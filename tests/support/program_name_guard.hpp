// Sets the program name that diagnostics begin with for the life of a test
// and puts the previous one back afterwards.
#pragma once

#include "lib/progname.hpp"

namespace lorp_test {

class Program_name_guard
{
public:
  explicit Program_name_guard (const char *name)
  {
    lorp::program_name = name;
  }
  ~Program_name_guard () { lorp::program_name = saved_; }
  Program_name_guard (const Program_name_guard &) = delete;
  Program_name_guard &operator= (const Program_name_guard &) = delete;

private:
  const char *saved_ = lorp::program_name;
};

}  // namespace lorp_test
