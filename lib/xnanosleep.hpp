// Sleep for a number of seconds; an interrupted sleep starts again.
#pragma once

namespace lorp {

// 0 after the full sleep, -1 with errno set on failure.
[[nodiscard]] int xnanosleep (double seconds);

}  // namespace lorp
