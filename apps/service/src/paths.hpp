#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"
#include "fd.hpp"

namespace tessarin::paths {

// The state directory under the home directory; the only place that names it.
inline constexpr std::string_view kStateDirRelative = ".local/share/tessarin";
inline constexpr std::string_view kSocketName = "service.sock";
inline constexpr std::string_view kConfigName = "config.toml";
inline constexpr std::string_view kDefaultCliRelative = ".local/bin/tessarin";

// `HOME`, which must be set and absolute.
[[nodiscard]] Result<std::filesystem::path> home_dir();
// An XDG base folder: the environment variable `variable` when it holds an absolute path,
// else `fallback` under the home folder (".config" for XDG_CONFIG_HOME, say).
[[nodiscard]] Result<std::filesystem::path> xdg_home(const char* variable,
                                                     std::string_view fallback);
// The state directory, created on demand and restricted to 0700 on every call.
[[nodiscard]] Result<std::filesystem::path> state_dir();
// Makes `path` a real directory (never a symbolic link) with mode 0700.
[[nodiscard]] Result<void> ensure_private_dir(const std::filesystem::path& path);
// Replaces the whole file atomically (temporary file, flush, rename) and leaves it 0600.
[[nodiscard]] Result<void> write_private_file(const std::filesystem::path& path,
                                              std::string_view bytes);
[[nodiscard]] Result<void> restrict_file(const std::filesystem::path& path);
// Flushes the directory's entries (a rename into it, say) to the storage device; the failure
// is the operating system's error alone.
[[nodiscard]] Result<void> sync_directory(const std::filesystem::path& dir);
// Opens (creating with 0600, never truncating) a lock file; the caller takes the lock.
[[nodiscard]] Result<UniqueFd> open_lock(const std::filesystem::path& path);

[[nodiscard]] Result<std::filesystem::path> socket_path();
[[nodiscard]] Result<std::filesystem::path> default_config_path();
// Creates and checks nothing.
[[nodiscard]] Result<std::filesystem::path> default_cli_path();

}  // namespace tessarin::paths
