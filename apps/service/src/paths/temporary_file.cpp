#include "paths/temporary_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "paths/beneath.hpp"
#include "text.hpp"
#include "uuid.hpp"

namespace tessarin::paths::temporary_file {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = ".tessarin-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kHexDigits = 32;
constexpr mode_t kFileMode = 0600;
// A sweep removes a new file only in the moment between its creation and its lock, so a
// fresh name is almost never needed twice.
constexpr int kCreateAttempts = 3;

bool is_lowercase_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_temporary_name(std::string_view name) {
  if (name.size() != kPrefix.size() + kHexDigits + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view digits = name.substr(kPrefix.size(), kHexDigits);
  return std::all_of(digits.begin(), digits.end(), is_lowercase_hex);
}

// Whether `name` in `directory` still is the regular file open as `fd`.
bool still_named(int fd, int directory, const char* name) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
         ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string create_failed(const fs::path& path) {
  return fmt::format("Failed to create temporary file {}.", display(path));
}

void remove_if_abandoned(int directory, const char* name) {
  // Only a regular file is opened: opening a pipe or a device may block or act on it.
  struct stat info {};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
  const UniqueFd file(
      ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  // Checked under the lock, so that what is unlinked is the file that was found abandoned.
  if (still_named(file.get(), directory, name)) ::unlinkat(directory, name, 0);
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(const fs::path& directory) {
  for (int attempt = 1;; ++attempt) {
    fs::path path = directory / fmt::format("{}{}{}", kPrefix, uuid::v4_hex(), kSuffix);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (!fd) return Error::last_os_error().context(create_failed(path));
    TemporaryFile file(std::move(path), std::move(fd));
    // Waits only while a sweep that found the file before the lock looks at it.
    TRY(flock_retrying(file.fd(), LOCK_EX).with_context([&] {
      return create_failed(file.path());
    }));
    if (still_named(file.fd(), AT_FDCWD, file.path().c_str())) return file;
    // That sweep removed it: the name is no longer ours to remove.
    const fs::path swept = std::exchange(file.path_, {});
    if (attempt == kCreateAttempts) return Error::from_errno(ENOENT).context(create_failed(swept));
  }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TemporaryFile::~TemporaryFile() {
  // Unlinked before the descriptor closes, while the lock still keeps sweeps away.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> TemporaryFile::rename_to(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return Error::last_os_error();
  path_.clear();
  fd_.reset();
  return {};
}

void remove_leftovers(const fs::path& directory) {
  const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  const Result<std::vector<std::string>> names = beneath::list_names(dir);
  if (!names) return;
  for (const std::string& name : *names)
    if (is_temporary_name(name)) remove_if_abandoned(dir.get(), name.c_str());
}

}  // namespace tessarin::paths::temporary_file
