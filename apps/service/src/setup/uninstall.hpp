#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "setup/layout.hpp"

// Taking the integration out again: the MCP entries, the skill directories and the Claude
// setting, in the user scope also from every recorded project, and on request the state
// directory. Removal never leaves the tree it cleans through a symbolic link.
namespace tessarin::setup::uninstall {

struct UninstallOptions {
  // Project scope only; the current directory when absent.
  std::optional<std::filesystem::path> project_dir = std::nullopt;
  layout::Scope scope = layout::Scope::User;
  // Also delete the whole state directory.
  bool remove_state_dir = false;
};

struct UninstallReport {
  layout::Scope scope = layout::Scope::User;
  std::vector<std::filesystem::path> removed;
  // Agent configuration files and the Claude settings file that remain.
  std::vector<std::filesystem::path> preserved;
  std::vector<std::string> warnings;
};

constexpr auto json_record(json::Tag<UninstallReport>) {
  return json::record("UninstallReport", json::field<&UninstallReport::scope>("scope"),
                      json::field<&UninstallReport::removed>("removed"),
                      json::field<&UninstallReport::preserved>("preserved"),
                      json::field<&UninstallReport::warnings>("warnings"));
}

// A recorded project that cannot be cleaned becomes a warning; every other failure ends the
// removal, keeping what was done before it.
[[nodiscard]] Result<UninstallReport> uninstall(const UninstallOptions& options);

// Cleans one base directory. Everything is planned before the first change, so an agent or
// settings file that cannot be parsed stops it with nothing changed.
[[nodiscard]] Result<UninstallReport> uninstall_root(layout::Scope scope,
                                                     const std::filesystem::path& base,
                                                     const std::filesystem::path& home,
                                                     bool remove_state_dir);

// Deletes `base` joined with `relative` (a file or link as such, a directory whole) and tells
// whether something was there. A symbolic link among the components of `relative` leaves
// the tree under `base`: nothing is deleted then and the result is false.
[[nodiscard]] Result<bool> remove_owned_path(const std::filesystem::path& base,
                                             const std::filesystem::path& relative);

// Fails on a path that is not UTF-8.
[[nodiscard]] Result<json::Value> to_json(const UninstallReport& report);

}  // namespace tessarin::setup::uninstall
