// Name of the locale's character encoding.
#pragma once

namespace lorp {

const char *locale_charset ();

}  // namespace lorp
