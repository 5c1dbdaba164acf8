#include "support/process_counts.hpp"

#include <filesystem>
#include <iterator>

namespace tessarin::test {
namespace {

std::size_t entries(const char* directory) {
  const std::filesystem::directory_iterator listing(directory);
  return static_cast<std::size_t>(std::distance(begin(listing), end(listing)));
}

}  // namespace

ProcessCounts ProcessCounts::now() {
  // The listing of /proc/self/fd holds its own descriptor while it reads; both counts take it
  // alike.
  return {entries("/proc/self/task"), entries("/proc/self/fd")};
}

}  // namespace tessarin::test
