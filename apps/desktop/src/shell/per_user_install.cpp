#include "shell/per_user_install.hpp"

#include <system_error>

namespace tessarin::desktop::shell::per_user_install {
namespace fs = std::filesystem;

std::optional<Location> locate(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  const fs::path version_dir = bin.parent_path();
  const fs::path versions = version_dir.parent_path();
  if (executable.filename() != kExecutableName || bin.filename() != "bin" ||
      versions.filename() != kVersionsDir)
    return std::nullopt;
  const fs::path root = versions.parent_path();
  std::error_code code;
  if (!fs::is_symlink(root / kCurrentLink, code)) return std::nullopt;
  return Location{root, version_dir, root / kCurrentLink / "bin" / kExecutableName};
}

}  // namespace tessarin::desktop::shell::per_user_install
