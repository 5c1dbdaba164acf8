#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "error.hpp"
#include "paths.hpp"

// Installs a verified release package into the per-user install (layout in
// shell/per_user_install.hpp). The package is a ZIP archive of the install's tree for that
// one version, every entry under "versions/<version>/", as the build's `package` target makes
// it.
namespace tessarin::desktop::update::installer {

// Flushes a folder's entries to the storage device.
using SyncFolder = std::function<Result<void>(const std::filesystem::path& dir)>;

// Under the install lock: removes what killed installs left, unpacks into a staging folder
// beside the versions (refusing absolute paths, ".." and links; a file that its owner may
// execute gets mode 0755, any other 0644), moves it to `versions/<version>`, flushes every
// folder that changed and only then points `current` at it in one rename. Afterwards only the
// new version and the one it replaced are kept. On failure `current` is untouched and the
// staging folder is gone.
[[nodiscard]] Result<void> install(const std::filesystem::path& root, std::string_view version,
                                   std::string_view package,
                                   const SyncFolder& sync_folder = paths::sync_directory);

}  // namespace tessarin::desktop::update::installer
