#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "fd.hpp"

namespace tessarin::client_log::file {

// Before an append, a non-empty log rotates when its size plus the line would exceed this.
inline constexpr std::uintmax_t kAppendLimit = 1'048'576;
// `open_rotated` rotates a file that has reached this size.
inline constexpr std::uintmax_t kOpenLimit = 1'048'576;

// Makes each missing directory of `dir` with mode 0700; existing ones stay as they are.
[[nodiscard]] Result<void> create_private_dirs(const std::filesystem::path& dir);

// `<stem>.<generation>.<ext>` beside `path` (`<name>.<generation>` without extension).
[[nodiscard]] std::filesystem::path rotated(const std::filesystem::path& path, unsigned generation);

// Moves generation 1 to 2 and the file to 1, each replacing its target. A failed rename
// (a missing file) is skipped and the next one still runs.
void rotate(const std::filesystem::path& path);

// The lock file every writer of the log shares: the log's path with extension "lock".
[[nodiscard]] std::filesystem::path lock_path(const std::filesystem::path& log);

// Opens `path` for appending (created 0600), rotating it first when it has reached 1 MiB.
// Takes no lock; for a file that one child process writes (the daemon's captured output).
[[nodiscard]] Result<UniqueFd> open_rotated(const std::filesystem::path& path);

// A JSON-lines log that several threads and processes append to. Appends are serialised by
// a mutex within the process and by an exclusive flock on the lock file across processes;
// the log itself is opened and closed for every line. Each process opens its own LogFile
// (a lock description shared across fork would not exclude the other side).
class LogFile {
 public:
  // Creates the missing directories (0700) and opens the lock file (0600). Nothing when
  // either fails: the process then keeps no log file.
  [[nodiscard]] static std::optional<LogFile> open(const std::filesystem::path& path);

  // Appends one finished line (with its line feed), rotating the log first when the line
  // would take it past 1 MiB. Failures lose the line silently; the next append starts afresh.
  void append(std::string_view line);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  struct Lock {
    std::mutex mutex;  // guards `fd` and with it the whole append
    UniqueFd fd;
  };

  LogFile(std::filesystem::path path, UniqueFd lock);

  std::filesystem::path path_;
  std::unique_ptr<Lock> lock_;
};

}  // namespace tessarin::client_log::file
