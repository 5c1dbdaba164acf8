#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

// Installs a verified release package into the per-user install (layout in
// shell/per_user_install.hpp). The package is a ZIP archive of the install's tree for that
// one version, every entry under "versions/<version>/", as the build's `package` target makes
// it.
namespace tessarin::desktop::update::installer {

// Unpacks into a staging folder beside the versions (refusing absolute paths, ".." and
// links; a file that its owner may execute gets mode 0755, any other 0644), moves it to
// `versions/<version>` and then points `current` at it in one rename. On failure `current`
// is untouched and the staging folder is gone.
[[nodiscard]] Result<void> install(const std::filesystem::path& root, std::string_view version,
                                   std::string_view package);

}  // namespace tessarin::desktop::update::installer
