#include "daemon/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "limits.hpp"

namespace tessarin::cli::daemon {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

enum class Ready { client, stop, wake };

// Which of the client, the stop signal and the wake descriptor became ready first; the stop
// signal wins over the others.
Result<Ready> wait_any(int client_fd, int stop_fd, int wake_fd, Deadline deadline) {
  std::array<pollfd, 3> polled{pollfd{stop_fd, POLLIN, 0}, pollfd{client_fd, POLLIN, 0},
                               pollfd{wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 3 : 2;
  while (true) {
    const int ready = ::poll(polled.data(), count, unix_socket::poll_timeout(deadline));
    if (ready == 0) return unix_socket::deadline_passed();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (polled[0].revents != 0) return Ready::stop;
    if (polled[1].revents != 0) return Ready::client;
    return Ready::wake;
  }
}

}  // namespace

std::size_t max_line_bytes() {
  return limits::wire().frame_bytes - 1;
}

Result<Connection::Request> Connection::read_request(std::size_t limit, Deadline deadline) {
  std::string bytes;
  bytes.reserve(kReadChunk);
  while (true) {
    if (TRY(wait_any(stream_.fd(), stop_fd_, -1, deadline)) == Ready::stop) return Stopped{};
    // A line that outgrows the first chunk gets room for the longest line at once: one large
    // buffer rather than a doubling series of copies.
    if (bytes.size() == bytes.capacity()) bytes.reserve(limit + 1);
    const std::size_t filled = bytes.size();
    // Reads go one chunk at a time, so that only what arrives touches the buffer's pages, and
    // stop one byte past the limit.
    const std::size_t room = std::min({kReadChunk, bytes.capacity() - filled, limit + 1 - filled});
    bytes.resize(filled + room);
    const std::size_t count =
        TRY(stream_.read_some(std::span(bytes.data() + filled, room), deadline));
    bytes.resize(filled + count);
    if (count == 0) return bytes;
    const std::size_t end = bytes.find('\n', filled);
    if (end != std::string::npos) {
      bytes.resize(end);
      return bytes;
    }
    if (bytes.size() > limit) return TooLong{};
  }
}

Result<void> Connection::write(std::string_view bytes, Deadline deadline) {
  return stream_.write_all(bytes, deadline);
}

Result<void> Connection::reply(const local_api::model::LocalReply& reply, Deadline deadline) {
  std::string line = json::to_compact(local_api::model::write_reply(reply));
  if (line.size() > max_line_bytes()) {
    const local_api::model::LocalReply refused{local_api::model::LocalReply::Error{
        fmt::format("The reply would be larger than {} bytes.", limits::wire().frame_bytes)}};
    line = json::to_compact(local_api::model::write_reply(refused));
  }
  line += '\n';
  return write(line, deadline);
}

Result<Connection::Wake> Connection::wait(int wake_fd) {
  while (true) {
    switch (TRY(wait_any(stream_.fd(), stop_fd_, wake_fd, unix_socket::kNoDeadline))) {
      case Ready::stop: return Wake::stopped;
      case Ready::wake: return Wake::woken;
      case Ready::client: break;
    }
    std::array<char, 4096> dropped;
    const Result<std::size_t> count = stream_.read_some(dropped, unix_socket::kNoDeadline);
    if (!count || *count == 0) return Wake::closed;
  }
}

}  // namespace tessarin::cli::daemon
