#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.hpp"

namespace tessarin::client_log::report_files {

// A report stored as `{session}-{n}.jsonl`, held open under an exclusive lock so that no
// other process claims it while its maker sends it.
struct StoredReport {
  std::filesystem::path path;
  UniqueFd file;
};

// Stores the report in `dir` (made 0700 with its missing ancestors): written to
// `{session}-{n}.tmp` (0600, created exclusively) under the lock, then renamed. Nothing
// when any step fails; a half-written file is removed.
[[nodiscard]] std::optional<StoredReport> store(const std::filesystem::path& dir,
                                                std::string_view session, std::size_t number,
                                                std::string_view text);

// Removes the stored file, then closes it, releasing the lock.
void discard(StoredReport report);

// The `.jsonl` and `.tmp` files in `dir`; none when it cannot be listed.
[[nodiscard]] std::vector<std::filesystem::path> leftovers(const std::filesystem::path& dir);

// Takes a file another process left behind: skipped while its lock is held, removed
// otherwise. The report to send when this call removed a readable, non-empty `.jsonl`.
[[nodiscard]] std::optional<std::string> claim(const std::filesystem::path& path);

}  // namespace tessarin::client_log::report_files
