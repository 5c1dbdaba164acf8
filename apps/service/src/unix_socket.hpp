#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>

#include "error.hpp"
#include "fd.hpp"
#include "runtime/stop_fd.hpp"

namespace tessarin::unix_socket {

using Clock = std::chrono::steady_clock;
// The instant by which a wait must be over; `kNoDeadline` waits as long as it takes.
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The poll() time-out for `deadline`: -1 for none, otherwise the milliseconds left, rounded
// up so that a wait never ends before its deadline; 0 once it has passed.
[[nodiscard]] int poll_timeout(Deadline deadline);

// The failure of an operation whose deadline passed: kind `ErrorKind::Timeout`, so that
// callers can tell it from the socket's own failures wherever it sits in a chain.
[[nodiscard]] Error deadline_passed();
[[nodiscard]] bool is_deadline_passed(const Error& error);

// The failure of a wait that a stop request ended: ECANCELED.
[[nodiscard]] Error stopped();

// The address of the socket file at `path`. A path holding a NUL byte fails with EINVAL; one
// longer than the address can hold (with its terminating NUL) fails with ENAMETOOLONG and is
// never shortened, which would name another file.
[[nodiscard]] Result<sockaddr_un> address(const std::filesystem::path& path);

// One connected stream socket: blocking, close-on-exec, with every wait bounded by a deadline
// and, when it was connected with a stop token, ended by a stop request (`stopped()`).
// Writes never raise SIGPIPE; a peer that went away is an EPIPE failure.
class Stream {
 public:
  // Fails with the operating system's error: ENOENT without a socket file, ECONNREFUSED
  // when nothing listens on it. A listener whose queue stays full until the deadline gives
  // `deadline_passed()`; a stop request while it does gives `stopped()` within a fraction
  // of a second.
  [[nodiscard]] static Result<Stream> connect(const sockaddr_un& address, Deadline deadline,
                                              std::stop_token stop = {});

  explicit Stream(UniqueFd fd, std::unique_ptr<runtime::StopFd> stop = nullptr)
      : fd_(std::move(fd)), stop_(std::move(stop)) {}

  // Writes every byte, going on after partial writes. A write that takes no byte fails
  // (EPIPE for a peer that stopped reading).
  [[nodiscard]] Result<void> write_all(std::string_view bytes, Deadline deadline);
  // Reads what is there, waiting for at least one byte; 0 is the end of the stream.
  [[nodiscard]] Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline);

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  [[nodiscard]] int stop_fd() const { return stop_ ? stop_->fd() : -1; }

  UniqueFd fd_;
  std::unique_ptr<runtime::StopFd> stop_;  // none: only the deadline ends a wait
};

}  // namespace tessarin::unix_socket
