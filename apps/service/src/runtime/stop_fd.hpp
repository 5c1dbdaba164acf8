#pragma once

#include <memory>
#include <stop_token>

#include "error.hpp"
#include "fd.hpp"

namespace tessarin::runtime {

// A descriptor that becomes readable once stop is requested on a token, so that a poll()
// on other descriptors can end on the stop as well. Readable at once when stop was
// requested before it was made.
class StopFd {
 public:
  [[nodiscard]] static Result<std::unique_ptr<StopFd>> watch(std::stop_token stop);

  StopFd(UniqueFd fd, std::stop_token stop);
  StopFd(const StopFd&) = delete;
  StopFd& operator=(const StopFd&) = delete;

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept;
  };

  UniqueFd fd_;
  // Declared after the descriptor, so it is unregistered before the descriptor closes.
  std::stop_callback<Signal> callback_;
};

}  // namespace tessarin::runtime
