/*
 * Reads the per-user install's layout from disk without changing it. locate works back from the
 * running binary's path to the install root. The listing functions gather version folders,
 * leftovers from unfinished installs, the lock file and the current link. Read errors are ignored,
 * so an unreadable folder yields fewer entries instead of a failure.
 */
#include "shell/per_user_install.hpp"

#include <system_error>

#include "semver.hpp"

namespace tessarin::desktop::shell::per_user_install {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::directory_entry& entry) {
  std::error_code code;
  // is_directory follows links, so the symlink check keeps a link to a folder out.
  return entry.is_directory(code) && !entry.is_symlink(code);
}

bool is_link(const fs::directory_entry& entry) {
  std::error_code code;
  return entry.is_symlink(code);
}

// The entries of `dir` that `wanted` accepts; none when it cannot be read.
template <class Wanted>
std::vector<fs::path> entries_of(const fs::path& dir, Wanted wanted) {
  std::vector<fs::path> found;
  std::error_code code;
  // An error ends the walk; the entries already accepted are still returned.
  for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code))
    if (wanted(*it)) found.push_back(it->path());
  return found;
}

bool named_with(const fs::directory_entry& entry, std::string_view prefix) {
  return entry.path().filename().string().starts_with(prefix);
}

}  // namespace

std::optional<Location> locate(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  const fs::path version_dir = bin.parent_path();
  const fs::path versions = version_dir.parent_path();
  // For <root>/versions/1.2.0/bin/tessarin-desktop, bin is <root>/versions/1.2.0/bin and versions
  // is <root>/versions; any other shape fails here.
  if (executable.filename() != kExecutableName || bin.filename() != "bin" ||
      versions.filename() != kVersionsDir)
    return std::nullopt;
  const fs::path root = versions.parent_path();
  std::error_code code;
  if (!fs::is_symlink(root / kCurrentLink, code)) return std::nullopt;
  return Location{root, version_dir, root / kCurrentLink / "bin" / kExecutableName};
}

std::vector<fs::path> version_folders(const fs::path& root) {
  return entries_of(root / kVersionsDir, [](const fs::directory_entry& entry) {
    // Only folders whose names parse as a version count.
    return is_folder(entry) && semver::Version::parse(entry.path().filename().string());
  });
}

std::vector<fs::path> leftovers(const fs::path& root) {
  std::vector<fs::path> found =
      entries_of(root / kVersionsDir, [](const fs::directory_entry& entry) {
        return is_folder(entry) && named_with(entry, kStagingPrefix);
      });
  for (fs::path& link : entries_of(root, [](const fs::directory_entry& entry) {
         return is_link(entry) && named_with(entry, kNewCurrentPrefix);
       }))
    found.push_back(std::move(link));
  return found;
}

std::vector<fs::path> installed_entries(const fs::path& root) {
  std::vector<fs::path> entries = version_folders(root);
  for (fs::path& leftover : leftovers(root)) entries.push_back(std::move(leftover));
  std::error_code code;
  // symlink_status keeps a link named like the lock out; only a plain file counts.
  if (fs::is_regular_file(fs::symlink_status(root / kVersionsDir / kInstallLock, code)))
    entries.push_back(root / kVersionsDir / kInstallLock);
  // is_symlink does not follow the link, so a dangling current link is still listed.
  if (fs::is_symlink(root / kCurrentLink, code)) entries.push_back(root / kCurrentLink);
  return entries;
}

}  // namespace tessarin::desktop::shell::per_user_install
