#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "fd.hpp"

// The installed command-line tool's place on disk: the install lock, the replacement and the
// removal.
namespace tessarin::installation {

// Beside the tool; never truncated and never deleted, so every installer locks the same file.
inline constexpr std::string_view kLockName = ".tessarin-install.lock";

// The directory that holds `destination`; absent when it has none (a root or empty path).
[[nodiscard]] std::optional<std::filesystem::path> parent_directory(
    const std::filesystem::path& destination);

// The held install lock of one destination, released when the value is dropped. It makes the
// keep-or-replace decision and the rename one step for every process installing there.
class Installation {
 public:
  [[nodiscard]] const std::filesystem::path& destination() const { return destination_; }

  // Renames `staged` over the destination in one step; the tool takes the staged file's mode.
  [[nodiscard]] Result<void> replace(const std::filesystem::path& staged) const;

 private:
  friend Result<Installation> lock_destination(const std::filesystem::path& destination);
  Installation(std::filesystem::path destination, UniqueFd lock_file)
      : destination_(std::move(destination)), lock_file_(std::move(lock_file)) {}

  std::filesystem::path destination_;
  UniqueFd lock_file_;
};

// Waits as long as another holder keeps the lock.
[[nodiscard]] Result<Installation> lock_destination(const std::filesystem::path& destination);

// Deletes the tool (a symbolic link itself, never its target) and tells whether a file was
// there. Only a file called `tessarin` is touched. Takes no install lock.
[[nodiscard]] Result<bool> remove_binary(const std::filesystem::path& path);

}  // namespace tessarin::installation
