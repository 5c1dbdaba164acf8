/*
 * Checks that the paths in a report are valid UTF-8 before it becomes JSON. It fails with a
 * Json-kind error naming the first bad path, and it passes when the path is absent or the list is
 * empty.
 */
#include "setup/report_paths.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::setup::report_paths {
namespace fs = std::filesystem;

Result<void> require_utf8(const fs::path& path) {
  if (is_valid_utf8(path.native())) return {};
  return Error(ErrorKind::Json,
               fmt::format("path {} contains invalid UTF-8 characters", display(path)));
}

Result<void> require_utf8(const std::optional<fs::path>& path) {
  return path ? require_utf8(*path) : Result<void>();
}

Result<void> require_utf8(const std::vector<fs::path>& paths) {
  // The first bad path stops the check.
  for (const fs::path& path : paths) TRY(require_utf8(path));
  return {};
}

}  // namespace tessarin::setup::report_paths
