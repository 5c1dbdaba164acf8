#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tessarin::client_log::archive {

// The exporting process's own log and the start-up line that heads it in the export.
struct OwnLog {
  std::string_view file_name;
  std::string_view startup_line;
};

// Collects each named log of `log_dir` with its rotations (oldest first, empty lines
// dropped) and writes them to `target` (created 0666 less the umask, or truncated): one
// Deflate entry per log that has lines, or, for a list of one name, the plain lines. Gives
// the names that went in. Read errors other than a missing file end the export.
[[nodiscard]] Result<std::vector<std::string>> write_export(
    const std::filesystem::path& log_dir, const std::vector<std::string>& exports, OwnLog own,
    const std::filesystem::path& target,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tessarin::client_log::archive
