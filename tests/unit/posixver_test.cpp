// The POSIX version in force: built-in default, or _POSIX2_VERSION when it
// is a whole number.
#include "lib/posixver.hpp"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "config.hpp"

namespace {

using namespace lorp;

// Saves the variable before each test and puts it back afterwards, so a test may set or unset it
// without affecting later tests in the same process.
class PosixVersion : public ::testing::Test
{
protected:
  void SetUp () override
  {
    if (const char *v = getenv ("_POSIX2_VERSION"))
      saved_ = v;
  }
  void TearDown () override
  {
    if (saved_)
      setenv ("_POSIX2_VERSION", saved_->c_str (), 1);
    else
      unsetenv ("_POSIX2_VERSION");
  }

private:
  // No value means the variable was unset, which is not the same as set but empty. It is a copy
  // because a later setenv may invalidate getenv's pointer.
  std::optional<std::string> saved_;
};

TEST_F (PosixVersion, DefaultIsTheBuildSetting)
{
  unsetenv ("_POSIX2_VERSION");
  EXPECT_EQ (posix2_version (), DEFAULT_POSIX2_VERSION);
}

TEST_F (PosixVersion, EnvironmentOverridesOnlyWithAWholeNumber)
{
  struct Case
  {
    const char *text;
    int expected;
  };
  // Trailing text rejects the whole value, but a number too large for int is clamped: 99999999999
  // gives INT_MAX, not the default.
  const Case cases[] = {
    {"200112", 200112},
    {"200809", 200809},
    {"199209", 199209},
    {" 200112", 200112},  // leading blanks are the converter's
    {"+200112", 200112},
    {"-5", -5},
    {"0", 0},
    {"", DEFAULT_POSIX2_VERSION},
    {"2001x", DEFAULT_POSIX2_VERSION},
    {"200112 ", DEFAULT_POSIX2_VERSION},
    {"x", DEFAULT_POSIX2_VERSION},
    {"+", DEFAULT_POSIX2_VERSION},
    {" ", DEFAULT_POSIX2_VERSION},
    {"99999999999", INT_MAX},
    {"-99999999999", INT_MIN},
    {"99999999999999999999999", INT_MAX},  // strtol's limit, then int's
    {"-99999999999999999999999", INT_MIN},
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.text);
      // The 1 replaces the previous row's value; posix2_version must read the environment anew on
      // each call.
      setenv ("_POSIX2_VERSION", c.text, 1);
      EXPECT_EQ (posix2_version (), c.expected);
    }
}

}  // namespace
