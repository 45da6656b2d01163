// Case-insensitive comparison of ASCII letters, whatever the locale.
#pragma once

namespace lorp {

int c_strcasecmp (const char *s1, const char *s2);

}  // namespace lorp
