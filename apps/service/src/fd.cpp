#include "fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tessarin {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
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
