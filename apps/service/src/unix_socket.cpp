#include "unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tessarin::unix_socket {
namespace {

constexpr std::string_view kDeadlinePassed = "the deadline passed";

// How long one connect() waits for room in a full queue before a stop request is looked at
// again: nothing signals that the queue has room, so a stoppable connect waits in slices.
constexpr auto kConnectSlice = std::chrono::milliseconds(100);

// Waits until the socket is ready for `events`; `deadline_passed()` when it does not get so,
// `stopped()` when `stop_fd` (none when negative) becomes readable first.
Result<void> wait_for(int fd, short events, Deadline deadline, int stop_fd) {
  while (true) {
    std::array<pollfd, 2> polled{pollfd{fd, events, 0}, pollfd{stop_fd, POLLIN, 0}};
    const int ready = ::poll(polled.data(), polled.size(), poll_timeout(deadline));
    if (ready > 0 && polled[1].revents != 0) return stopped();
    if (ready > 0) return {};
    if (ready == 0) return deadline_passed();
    if (errno != EINTR) return Error::last_os_error();
  }
}

// A connect() on a Unix socket waits while the listener's queue is full, for at most the
// send time-out; zero there would mean forever, so the shortest wait is one microsecond.
Result<void> limit_connect_wait(int fd, Deadline deadline) {
  if (deadline == kNoDeadline) return {};
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const long long micros = std::max<long long>(left.count(), 1);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(micros / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return Error::last_os_error();
  return {};
}

// One connect() that waits for room in the listener's queue until `deadline` at most.
Result<void> connect_until(int fd, const sockaddr_un& address, Deadline deadline) {
  TRY(limit_connect_wait(fd, deadline));
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  while (::connect(fd, generic, sizeof address) != 0) {
    // An interrupted connect goes on in the kernel; asking again reports how it ended.
    if (errno == EINTR || errno == EALREADY) continue;
    if (errno == EISCONN) return {};
    if (errno == EAGAIN) return deadline_passed();
    return Error::last_os_error();
  }
  return {};
}

}  // namespace

int poll_timeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

Error deadline_passed() {
  return Error(ErrorKind::Timeout, std::string(kDeadlinePassed));
}

bool is_deadline_passed(const Error& error) {
  const Error::Link& root = error.links().back();
  return root.kind == ErrorKind::Timeout && root.message == kDeadlinePassed;
}

Error stopped() {
  return Error::from_errno(ECANCELED);
}

Result<sockaddr_un> address(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (bytes.find('\0') != std::string::npos) return Error::from_errno(EINVAL);
  sockaddr_un result{};
  if (bytes.size() >= sizeof result.sun_path) return Error::from_errno(ENAMETOOLONG);
  result.sun_family = AF_UNIX;
  std::memcpy(result.sun_path, bytes.data(), bytes.size());
  return result;
}

Result<Stream> Stream::connect(const sockaddr_un& address, Deadline deadline,
                               std::stop_token stop) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Error::last_os_error();
  std::unique_ptr<runtime::StopFd> stop_fd;
  if (stop.stop_possible()) stop_fd = TRY(runtime::StopFd::watch(stop));
  while (true) {
    if (stop.stop_requested()) return stopped();
    const Deadline slice =
        stop.stop_possible() ? std::min(deadline, Clock::now() + kConnectSlice) : deadline;
    const Result<void> connected = connect_until(fd.get(), address, slice);
    if (connected) break;
    if (!is_deadline_passed(connected.error()) || Clock::now() >= deadline)
      return connected.error();
  }
  return Stream(std::move(fd), std::move(stop_fd));
}

Result<void> Stream::write_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    TRY(wait_for(fd_.get(), POLLOUT, deadline, stop_fd()));
    const ssize_t written =
        ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::last_os_error();
    }
    if (written == 0) return Error::other("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> Stream::read_some(std::span<char> buffer, Deadline deadline) {
  while (true) {
    TRY(wait_for(fd_.get(), POLLIN, deadline, stop_fd()));
    const ssize_t count = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR && errno != EAGAIN) return Error::last_os_error();
  }
}

}  // namespace tessarin::unix_socket
