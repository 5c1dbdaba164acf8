/*
 * Resolves the home, XDG and state folders from the environment and keeps files and folders under
 * them private to the current user. The socket and config path getters go through state_dir, which
 * creates the state folder and narrows it to 0700 on each call via ensure_private_dir.
 * write_private_file writes the bytes to a temporary file beside the target, flushes it and
 * renames it over the target. It then sets the file to 0600 and syncs the parent folder so the
 * rename itself is on the device.
 */
#include "paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "paths/temporary_file.hpp"
#include "text.hpp"

namespace tessarin::paths {
namespace fs = std::filesystem;

namespace {

// Owner read, write and search only, applied by restrict_dir after every check in
// ensure_private_dir.
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// An existing directory is not an error for create_directories, so only a real failure becomes an
// I/O error.
Result<void> make_directories(const fs::path& path) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code) return Error::io(code);
  return {};
}

Result<void> restrict_dir(const fs::path& path) {
  // An O_PATH descriptor needs no read permission, which is what a directory to repair may
  // lack, and it pins the directory without following a link swapped in after the check.
  // fchmod refuses O_PATH descriptors; a change through its /proc link reaches that very one.
  UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The short-circuit keeps the errno of whichever call failed, open or chmod, for the error
  // below.
  if (!dir || ::chmod(fmt::format("/proc/self/fd/{}", dir.get()).c_str(), kPrivateDirMode) != 0)
    return Error::last_os_error().context(fmt::format(
        "Failed to restrict private tessarin directory {} to the current user.", display(path)));
  return {};
}

// Both steps finish before write_private_file renames, so the target is never replaced by bytes
// still held only in cache.
Result<void> write_and_flush(int fd, const fs::path& temporary, std::string_view bytes) {
  TRY(write_all(fd, bytes).with_context(
      [&] { return fmt::format("Failed to write temporary file {}.", display(temporary)); }));
  TRY(sync_to_device(fd).with_context(
      [&] { return fmt::format("Failed to flush temporary file {}.", display(temporary)); }));
  return {};
}

}  // namespace

Result<fs::path> home_dir() {
  const char* value = std::getenv("HOME");
  // An unset HOME fails rather than falling back, so state never lands relative to the working
  // directory.
  if (value == nullptr) return Error::other("tessarin path resolution failed: HOME is not set.");
  fs::path home(value);
  if (!home.is_absolute())
    return Error::other(fmt::format(
        "tessarin path resolution failed: HOME must be absolute, but it is {}.", display(home)));
  return home;
}

Result<fs::path> xdg_home(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  // A set but relative value is ignored like an unset one: with XDG_CONFIG_HOME=config,
  // HOME=/home/u and fallback ".config", the result is /home/u/.config.
  if (value != nullptr && fs::path(value).is_absolute()) return fs::path(value);
  return TRY(home_dir()) / fallback;
}

Result<fs::path> state_dir() {
  fs::path dir = TRY(home_dir()) / kStateDirRelative;
  TRY(ensure_private_dir(dir));
  return dir;
}

Result<void> ensure_private_dir(const fs::path& path) {
  struct stat info {};
  // lstat, not stat, so a link at the path is seen as a link rather than as its target; any lstat
  // failure leads to creation.
  if (::lstat(path.c_str(), &info) != 0) {
    TRY(make_directories(path).with_context([&] {
      return fmt::format("Failed to create private tessarin directory {}.", display(path));
    }));
  } else if (S_ISLNK(info.st_mode)) {
    return Error::other(
        fmt::format("Refusing to use {} because the private tessarin directory is a symbolic link.",
                    display(path)));
  } else if (!S_ISDIR(info.st_mode)) {
    return Error::other(fmt::format(
        "Cannot use {} as the private tessarin directory because it is not a directory.",
        display(path)));
  }
  // Runs on new and existing directories alike, so a folder left with wider permissions is
  // narrowed on every call.
  return restrict_dir(path);
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  // A path such as "/" has no name to write under a parent.
  if (path.relative_path().empty())
    return Error::other(
        fmt::format("Cannot securely write {} because it has no parent directory.", display(path)));
  // A bare file name lives in the working directory.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  TRY(make_directories(parent).with_context(
      [&] { return fmt::format("Failed to create directory {}.", display(parent)); }));

  // Leftovers of killed writers would otherwise pile up here, whole copies of the content.
  temporary_file::remove_leftovers(parent);
  auto temporary = TRY(temporary_file::TemporaryFile::create(parent));
  TRY(write_and_flush(temporary.fd(), temporary.path(), bytes));
  TRY(temporary.rename_to(path).with_context([&] {
    return fmt::format("Failed to atomically replace {} with the completed setup file.",
                       display(path));
  }));

  // Done after the rename, so the mode applies to the file that now sits at `path`.
  TRY(restrict_file(path));
  // Without this sync the rename may not survive a power loss even though the file's bytes were
  // flushed.
  return sync_directory(parent);
}

Result<void> restrict_file(const fs::path& path) {
  if (::chmod(path.c_str(), kPrivateFileMode) != 0)
    return Error::last_os_error().context(
        fmt::format("Failed to restrict setup file {}.", display(path)));
  return {};
}

Result<UniqueFd> open_lock(const fs::path& path) {
  // No O_TRUNC, so an existing lock file keeps its contents; the 0600 mode applies only when the
  // file is created.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
  if (!fd)
    return Error::last_os_error().context(
        fmt::format("Failed to open tessarin lock {}.", display(path)));
  return fd;
}

Result<fs::path> socket_path() {
  return TRY(state_dir()) / kSocketName;
}

Result<fs::path> default_config_path() {
  return TRY(state_dir()) / kConfigName;
}

Result<fs::path> default_cli_path() {
  return TRY(home_dir()) / kDefaultCliRelative;
}

// Errors come back bare, so callers add their own context.
Result<void> sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error::last_os_error();
  return sync_to_device(fd.get());
}

}  // namespace tessarin::paths
