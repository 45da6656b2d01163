// Locales that the machine may not have installed, generated on demand with
// localedef into a directory for LOCPATH.
#pragma once

#include <optional>
#include <string>

namespace lorp_test {

// The LOCPATH directory holding INPUT.CHARMAP (for instance en_US.UTF-8),
// generated once per test process; nothing when localedef cannot make it.
std::optional<std::string> generated_locale_dir (const std::string &input,
                                                 const std::string &charmap);

}  // namespace lorp_test
