#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "error.hpp"

// The setup reports carry paths as JSON strings. A path that is not UTF-8 has no such form:
// its report is refused rather than written with a path that names another file.
namespace tessarin::setup::report_paths {

[[nodiscard]] Result<void> require_utf8(const std::filesystem::path& path);
[[nodiscard]] Result<void> require_utf8(const std::optional<std::filesystem::path>& path);
[[nodiscard]] Result<void> require_utf8(const std::vector<std::filesystem::path>& paths);

}  // namespace tessarin::setup::report_paths
