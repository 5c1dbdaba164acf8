/*
 * Guards replacement of the installed tool with an exclusive advisory lock on a shared lock file
 * beside it, and removes the tool by name. lock_destination opens and locks that file and hands
 * the descriptor to the Installation it returns, which is the only way to get one, so replace can
 * only run while the lock is held.
 */
#include "installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::installation {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kToolName = "tessarin";
// Less the file-creation mask, so that every user's installer can share the lock.
constexpr mode_t kLockFileMode = 0666;

}  // namespace

// A bare file name such as "tessarin" has no parent path, so it yields nothing rather than being
// resolved against the working directory.
std::optional<fs::path> parent_directory(const fs::path& destination) {
  if (!destination.has_relative_path() || !destination.has_parent_path()) return std::nullopt;
  return destination.parent_path();
}

Result<void> Installation::replace(const fs::path& staged) const {
  if (::rename(staged.c_str(), destination_.c_str()) != 0)
    return Error::last_os_error().context(
        fmt::format("Could not replace CLI executable {}.", display(destination_)));
  return {};
}

Result<Installation> lock_destination(const fs::path& destination) {
  const std::optional<fs::path> parent = parent_directory(destination);
  if (!parent) return Error::other("The CLI installation has no parent directory.");
  const fs::path lock_path = *parent / kLockName;
  // O_CREAT without O_TRUNC leaves an existing lock file as it is, and O_CLOEXEC keeps the
  // descriptor out of programs this process executes.
  UniqueFd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode));
  if (!lock_file)
    return Error::last_os_error().context("Could not open the CLI installation lock.");
  // The lock lives on in lock_file, which is moved into the Installation, so it lasts exactly as
  // long as that value.
  TRY(flock_retrying(lock_file.get(), LOCK_EX)
          .context("Could not acquire the CLI installation lock."));
  return Installation(destination, std::move(lock_file));
}

Result<bool> remove_binary(const fs::path& path) {
  // Only the last path component is compared, so any directory passes as long as the file is named
  // exactly kToolName.
  if (path.filename() != kToolName)
    return Error::other(fmt::format("Refusing to remove unexpected executable {}.", display(path)));
  if (::unlink(path.c_str()) == 0) return true;
  // A file already gone is reported as false rather than as an error.
  if (errno == ENOENT) return false;
  return Error::last_os_error().context(
      fmt::format("Could not remove CLI binary {}.", display(path)));
}

}  // namespace tessarin::installation
