/*
 * Finds an executable by name. `find_executable` builds one ordered list of directories: the
 * absolute `PATH` entries, the fixed per-user tool directories under `home`, the bin directory of
 * each installed nvm or fnm Node.js version, and optionally the fixed system directories.
 * `find_executable_in` then returns the first `dir / name` that `is_executable_file` accepts.
 * Earlier directories win, so a `PATH` entry shadows the same name under `home`.
 */
#include "runtime/executable.hpp"

#include <sys/stat.h>

#include <array>

namespace tessarin::runtime::executable {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kHomeToolDirs = {
    ".local/bin", ".cargo/bin",        ".claude/local", ".volta/bin",
    ".bun/bin",   ".local/share/pnpm", ".asdf/shims",   ".local/share/mise/shims",
};

struct VersionManagerRoot {
  std::string_view root;
  std::string_view bin_suffix;
};

constexpr std::array<VersionManagerRoot, 3> kVersionManagerRoots = {{
    {".nvm/versions/node", "bin"},
    {".local/share/fnm/node-versions", "installation/bin"},
    {"Library/Application Support/fnm/node-versions", "installation/bin"},
}};

constexpr std::array<std::string_view, 3> kSystemDirs = {"/opt/homebrew/bin", "/usr/local/bin",
                                                         "/usr/bin"};

// Appends `entry / suffix` for every entry of `root` without checking that the result exists. A
// missing or unreadable `root` adds nothing, and an error partway through stops the listing and
// keeps what was gathered so far.
void append_entries(const fs::path& root, std::string_view suffix,
                    std::vector<fs::path>& directories) {
  std::error_code code;
  fs::directory_iterator it(root, code);
  if (code) return;
  for (const fs::directory_iterator end; it != end; it.increment(code)) {
    if (code) break;
    directories.push_back(it->path() / suffix);
  }
}

}  // namespace

std::optional<fs::path> find_executable(std::string_view name, const fs::path& home,
                                        const std::optional<std::string>& path_value,
                                        bool include_system) {
  std::vector<fs::path> directories = find_on_path(path_value);
  for (std::string_view dir : kHomeToolDirs) directories.push_back(home / dir);
  for (fs::path& dir : node_manager_bins(home)) directories.push_back(std::move(dir));
  if (include_system)
    for (std::string_view dir : kSystemDirs) directories.emplace_back(dir);
  return find_executable_in(name, directories);
}

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // A mode of 0700 qualifies, and so does 0001: any one of the three execute bits is enough,
  // whoever owns the file.
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> find_executable_in(std::string_view name,
                                           const std::vector<fs::path>& directories) {
  for (const fs::path& dir : directories) {
    fs::path candidate = dir / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<fs::path> find_on_path(const std::optional<std::string>& path_value) {
  std::vector<fs::path> entries;
  if (!path_value) return entries;
  std::string_view rest = *path_value;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Empty and relative entries such as `.` or `bin` are dropped, so the lookup never depends on
    // the working directory. For "/usr/bin::bin:/opt" the result is /usr/bin and /opt.
    if (!entry.empty() && entry.front() == '/') entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

std::vector<fs::path> node_manager_bins(const fs::path& home) {
  std::vector<fs::path> directories;
  for (const VersionManagerRoot& manager : kVersionManagerRoots)
    append_entries(home / manager.root, manager.bin_suffix, directories);
  return directories;
}

}  // namespace tessarin::runtime::executable
