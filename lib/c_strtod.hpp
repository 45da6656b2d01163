// strtod with the period as decimal point, whatever the locale.
#pragma once

namespace lorp {

double c_strtod (const char *nptr, char **endptr);

}  // namespace lorp
