#include "runtime/stop_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace tessarin::runtime {

Result<std::unique_ptr<StopFd>> StopFd::watch(std::stop_token stop) {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return Error::last_os_error();
  return std::make_unique<StopFd>(std::move(fd), std::move(stop));
}

StopFd::StopFd(UniqueFd fd, std::stop_token stop)
    : fd_(std::move(fd)), callback_(std::move(stop), Signal{fd_.get()}) {}

void StopFd::Signal::operator()() const noexcept {
  const std::uint64_t one = 1;
  // The counter cannot overflow from one write per stop request; nothing to do on failure.
  (void)::write(fd, &one, sizeof one);
}

}  // namespace tessarin::runtime
