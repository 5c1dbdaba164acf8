#include "client_log/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "paths.hpp"
#include "text.hpp"

namespace tessarin::client_log::file {
namespace {
namespace fs = std::filesystem;

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

std::optional<std::uintmax_t> measured_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

std::optional<std::uintmax_t> open_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

Result<UniqueFd> open_for_append(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
  if (!fd) return Error::last_os_error();
  return fd;
}

// Holds an exclusive flock for its lifetime.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(int fd) : fd_(fd), held_(flock_retrying(fd, LOCK_EX).has_value()) {}
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock() {
    if (held_) (void)flock_retrying(fd_, LOCK_UN);
  }
  [[nodiscard]] bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

}  // namespace

Result<void> create_private_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  struct stat info {};
  for (fs::path ancestor = dir; !ancestor.empty() && ::stat(ancestor.c_str(), &info) != 0;
       ancestor = ancestor.parent_path()) {
    missing.push_back(ancestor);
    if (ancestor == ancestor.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), kDirMode) != 0 && errno != EEXIST) return Error::last_os_error();
  return {};
}

fs::path rotated(const fs::path& path, unsigned generation) {
  std::string name = fmt::format("{}.{}", lossy_utf8(path.stem().native()), generation);
  if (path.has_extension()) name += lossy_utf8(path.extension().native());
  return path.parent_path() / name;
}

void rotate(const fs::path& path) {
  // Each step runs whatever the one before did; a missing generation is normal.
  ::rename(rotated(path, 1).c_str(), rotated(path, 2).c_str());
  ::rename(path.c_str(), rotated(path, 1).c_str());
}

fs::path lock_path(const fs::path& log) {
  return fs::path(log).replace_extension("lock");
}

Result<UniqueFd> open_rotated(const fs::path& path) {
  const std::optional<std::uintmax_t> size = measured_size(path);
  if (size && *size >= kOpenLimit) rotate(path);
  return open_for_append(path);
}

LogFile::LogFile(fs::path path, UniqueFd lock)
    : path_(std::move(path)), lock_(std::make_unique<Lock>()) {
  lock_->fd = std::move(lock);
}

std::optional<LogFile> LogFile::open(const fs::path& path) {
  if (!create_private_dirs(path.parent_path())) return std::nullopt;
  Result<UniqueFd> lock = paths::open_lock(lock_path(path));
  if (!lock) return std::nullopt;
  return LogFile(path, std::move(*lock));
}

void LogFile::append(std::string_view line) {
  const std::lock_guard guard(lock_->mutex);
  const ExclusiveLock exclusive(lock_->fd.get());
  if (!exclusive.held()) return;

  // Measured through the open file, which saves a path lookup on every line; a rotation
  // moves that file away, so the log is opened afresh after it.
  Result<UniqueFd> log = open_for_append(path_);
  if (!log) return;
  const std::optional<std::uintmax_t> size = open_size(log->get());
  if (size && *size > 0 && *size + line.size() > kAppendLimit) {
    rotate(path_);
    log = open_for_append(path_);
    if (!log) return;
  }
  // A failed write loses the line; a log has nobody to report to.
  static_cast<void>(write_all(log->get(), line));
}

}  // namespace tessarin::client_log::file
