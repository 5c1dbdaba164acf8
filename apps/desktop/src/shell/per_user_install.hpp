#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The per-user install that self-update replaces:
//
//   <root>/versions/<version>/bin/tessarin-desktop
//   <root>/versions/<version>/resources/tessarin
//   <root>/current -> versions/<version>
//
// The launcher and the autostart entry start `<root>/current/bin/tessarin-desktop`, so that
// they follow each installed update.
namespace tessarin::desktop::shell::per_user_install {

inline constexpr std::string_view kVersionsDir = "versions";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kExecutableName = "tessarin-desktop";

struct Location {
  std::filesystem::path root;
  // The running version's own folder.
  std::filesystem::path version_dir;
  // `<root>/current/bin/tessarin-desktop`.
  std::filesystem::path stable_executable;
};

// Where the install lies when `executable` (with every link resolved) is the binary of one of
// its versions and `<root>/current` is a symbolic link; none for a build tree or a system
// package.
[[nodiscard]] std::optional<Location> locate(const std::filesystem::path& executable);

}  // namespace tessarin::desktop::shell::per_user_install
