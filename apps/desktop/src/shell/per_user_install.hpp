#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The per-user install that self-update replaces:
//
//   <root>/versions/<version>/bin/tessarin-desktop
//   <root>/versions/<version>/resources/tessarin
//   <root>/versions/<version>/share/icons/tessarin-desktop.png
//   <root>/versions/.install.lock
//   <root>/current -> versions/<version>
//
// The launcher and the autostart entry start `<root>/current/bin/tessarin-desktop`, so that
// they follow each installed update. The root may hold other things too (a prefix such as
// ~/.local): only the entries above are the install's.
namespace tessarin::desktop::shell::per_user_install {

inline constexpr std::string_view kVersionsDir = "versions";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kExecutableName = "tessarin-desktop";
// Held by every install for as long as it runs, so that an install holding it knows that
// whatever another install left half-done belongs to one that has ended.
inline constexpr std::string_view kInstallLock = ".install.lock";
// A version being unpacked, in `versions/`.
inline constexpr std::string_view kStagingPrefix = ".staging-";
// A new `current` link about to be renamed over the old one, beside it.
inline constexpr std::string_view kNewCurrentPrefix = ".current-";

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

// The folders of `<root>/versions` that are named as a version.
[[nodiscard]] std::vector<std::filesystem::path> version_folders(const std::filesystem::path& root);

// What installs that did not finish left: staging folders and new `current` links.
[[nodiscard]] std::vector<std::filesystem::path> leftovers(const std::filesystem::path& root);

// Every entry that installs put into `root`, leftovers included; `versions/` itself and the
// root are not listed, as they may hold other things.
[[nodiscard]] std::vector<std::filesystem::path> installed_entries(
    const std::filesystem::path& root);

}  // namespace tessarin::desktop::shell::per_user_install
