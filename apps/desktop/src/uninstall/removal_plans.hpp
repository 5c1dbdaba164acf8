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

// The removal of the application's own install: only what installs put into its root,
// which may hold other things (a prefix such as ~/.local).
struct DesktopRemoval {
  // The per-user install root, when this executable runs from one of its versions; none
  // for a build tree or a system-wide install, which are never deleted.
  std::optional<std::filesystem::path> bundle;
  // The menu's launcher for this install, when the one in the user's applications folder
  // starts it.
  std::optional<std::filesystem::path> launcher;

  // From the running executable's real path and the user's applications folder.
  [[nodiscard]] static Result<DesktopRemoval> prepare(const std::filesystem::path& install_root);
  // From `executable`: the install root when the executable's real path lies inside the
  // real path of its versions folder, and `launcher` when that file starts this install.
  [[nodiscard]] static DesktopRemoval locate(const std::filesystem::path& executable,
                                             const std::filesystem::path& install_root,
                                             const std::filesystem::path& launcher);

  // Starts a detached shell that, once process `owner` (the application) has ended, deletes
  // the versions, the `current` link and the launcher, then the versions folder and the root
  // if nothing else is left in them. Nothing without an install.
  [[nodiscard]] Result<void> schedule(pid_t owner) &&;
};

}  // namespace tessarin::desktop::uninstall
