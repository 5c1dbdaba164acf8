#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace tessarin {

// Owns one file descriptor and closes it. Every descriptor we open is O_CLOEXEC so that
// children (the daemon above all) never inherit files or held locks.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Reads from the current offset to the end of the file, or until `limit` bytes are read,
// going on after interruptions.
[[nodiscard]] Result<std::string> read_all(
    int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());
// Writes every byte, going on after partial writes and interruptions.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);
// `flock(fd, operation)`, retried when a signal interrupts it. With LOCK_NB, a lock held
// elsewhere fails with EWOULDBLOCK.
[[nodiscard]] Result<void> flock_retrying(int fd, int operation);
// Flushes the file's data to the storage device, retried when a signal interrupts it.
[[nodiscard]] Result<void> sync_to_device(int fd);

}  // namespace tessarin
