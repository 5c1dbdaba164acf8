#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json.hpp"

namespace tessarin::paths {

// In the state directory.
inline constexpr std::string_view kInstallationName = "installation.toml";

// What the integration has put on the machine, kept in `installation.toml`. No file means
// this default record.
struct Installation {
  std::optional<std::filesystem::path> cli_path;
  // Absolute, no two the same path, in path order, when changed through this module.
  std::vector<std::filesystem::path> project_paths;
  // The integration switched on Claude Code's acceptance of pings, so removal undoes it.
  bool claude_pings_accepted = false;
};

// Read from the TOML file: every key optional, other keys ignored.
constexpr auto json_record(json::Tag<Installation>) {
  return json::record(
      "Installation", json::field<&Installation::cli_path>("cli_path"),
      json::defaulted<&Installation::project_paths>("project_paths"),
      json::defaulted<&Installation::claude_pings_accepted>("claude_pings_accepted"));
}

// Reading creates nothing. Every change reads the whole record, changes it and writes it
// back whole (creating the private state directory), even when nothing changed. No lock
// guards the file: of two overlapping changes the later write wins.
[[nodiscard]] Result<Installation> read_installation_from_home(const std::filesystem::path& home);
[[nodiscard]] Result<void> write_installation_from_home(const std::filesystem::path& home,
                                                        const Installation& record);

// The recorded tool path, refused when it is relative.
[[nodiscard]] Result<std::optional<std::filesystem::path>> installed_cli_path();
[[nodiscard]] Result<std::optional<std::filesystem::path>> installed_cli_path_from_home(
    const std::filesystem::path& home);
// Stores `path` unchanged (not made canonical, not checked for existence); it must be
// absolute.
[[nodiscard]] Result<void> record_cli_path(const std::filesystem::path& path);

// In stored order; refused at the first relative entry.
[[nodiscard]] Result<std::vector<std::filesystem::path>> installed_project_paths_from_home(
    const std::filesystem::path& home);
// Adds an absolute `path` unless the same path is recorded, keeping the list in path order.
[[nodiscard]] Result<void> record_project_path_from_home(const std::filesystem::path& home,
                                                         const std::filesystem::path& path);
// Removes every entry that is the same path as `path`, which may be relative.
[[nodiscard]] Result<void> forget_project_path_from_home(const std::filesystem::path& home,
                                                         const std::filesystem::path& path);

[[nodiscard]] Result<bool> claude_pings_accepted_from_home(const std::filesystem::path& home);
[[nodiscard]] Result<void> record_claude_pings_accepted_from_home(const std::filesystem::path& home,
                                                                  bool accepted);

}  // namespace tessarin::paths
