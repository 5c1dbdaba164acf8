#pragma once

#include <cstddef>

#include "error.hpp"

// What the daemon does so that memory a burst of large requests made it allocate goes back to
// the system afterwards. glibc's malloc otherwise raises its mmap threshold to the largest
// block freed so far, and from then on carves request buffers from per-thread arenas, which
// keep them; and the many small blocks a large request parses into stay scattered there.
namespace tessarin::cli::daemon::memory {

// A request line longer than this parses into enough small blocks to be worth handing back.
inline constexpr std::size_t kLargeLine = 64 * 1024;

// At start: every block of 128 KiB or more gets a mapping of its own, returned when freed.
[[nodiscard]] Result<void> map_large_blocks();

// Hands the free memory of every arena back to the system.
void release_free();

}  // namespace tessarin::cli::daemon::memory
