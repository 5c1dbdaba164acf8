#include "daemon/memory.hpp"

#include <malloc.h>

namespace tessarin::cli::daemon::memory {
namespace {

// glibc's own starting threshold, kept from being raised.
constexpr int kMapThreshold = 128 * 1024;

}  // namespace

Result<void> map_large_blocks() {
  if (::mallopt(M_MMAP_THRESHOLD, kMapThreshold) == 0)
    return Error::other("The memory allocator refused a fixed mmap threshold.");
  return {};
}

void release_free() {
  ::malloc_trim(0);
}

}  // namespace tessarin::cli::daemon::memory
