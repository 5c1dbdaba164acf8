/*
 * Wraps POSIX descriptor calls so that each one retries after EINTR and reports any other failure
 * as an Io error built from errno.
 */
#include "fd.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tessarin {

void UniqueFd::reset(int fd) {
  // Negative values count as empty, so reset() with no argument only closes the current
  // descriptor.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string bytes;
  std::array<char, 65536> buffer;
  while (bytes.size() < limit) {
    // Each read asks for no more than the buffer size or what is left of the limit, so the result
    // never exceeds `limit`.
    const std::size_t wanted = std::min(buffer.size(), limit - bytes.size());
    const ssize_t count = ::read(fd, buffer.data(), wanted);
    // A read of zero bytes means end of file, and what was collected so far is returned.
    if (count == 0) return bytes;
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return bytes;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    // A partial write drops the bytes already written and loops for the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> flock_retrying(int fd, int operation) {
  // flock and fsync are retried in place; any errno other than EINTR ends the loop with an error.
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return Error::last_os_error();
  }
  return {};
}

Result<void> sync_to_device(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Error::last_os_error();
  }
  return {};
}

}  // namespace tessarin
