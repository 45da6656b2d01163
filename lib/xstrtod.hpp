// Validated conversion of a text to a double.
#pragma once

namespace lorp {

[[nodiscard]] bool xstrtod (const char *str, const char **ptr, double *result,
                            double (*convert) (const char *, char **));

}  // namespace lorp
