#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"

// What a clean uninstall deletes besides the integration, planned before anything changes:
// the command-line tool, and the application's own per-user install, which can only go once
// the application has exited.
namespace tessarin::desktop::uninstall {

// The tool's removal. The recorded path is read here, before the integration's removal
// deletes the state directory that holds the record.
struct CliRemoval {
  // The tool where the setup status finds it, when that is not `target`: kept and reported.
  std::vector<std::filesystem::path> others;
  // The one file the uninstall deletes.
  std::optional<std::filesystem::path> target;

  // Blocking: reads the installation record, `HOME` and the setup status.
  [[nodiscard]] static Result<CliRemoval> prepare();
};

// Where per-user installs keep each version, inside their install root.
inline constexpr std::string_view kVersionsDir = "versions";

// The removal of the application's own install.
struct DesktopRemoval {
  // The per-user install root, when this executable runs from one of its versions; none
  // for a build tree or a system-wide install, which are never deleted.
  std::optional<std::filesystem::path> bundle;

  // From the running executable's real path.
  [[nodiscard]] static Result<DesktopRemoval> prepare(const std::filesystem::path& install_root);
  // From `executable`: the install root when the executable's real path lies inside the
  // real path of its versions folder.
  [[nodiscard]] static DesktopRemoval locate(const std::filesystem::path& executable,
                                             const std::filesystem::path& install_root);

  // Starts a detached shell that deletes the install once process `owner` (the application)
  // has ended. Nothing without an install.
  [[nodiscard]] Result<void> schedule(pid_t owner) &&;
};

}  // namespace tessarin::desktop::uninstall
