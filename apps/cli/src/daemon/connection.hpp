#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "fd.hpp"
#include "local_api/model.hpp"
#include "unix_socket.hpp"

namespace tessarin::cli::daemon {

using unix_socket::Deadline;

// The longest line the daemon writes. A client reads no frame larger than `frameBytes`, and
// a frame holds the line and its line feed.
[[nodiscard]] std::size_t max_line_bytes();

// One client connection of the daemon. Every wait also watches the daemon's stop signal.
class Connection {
 public:
  struct TooLong {};  // the request line did not end within the limit
  struct Stopped {};  // the daemon is stopping
  using Request = std::variant<std::string, TooLong, Stopped>;

  enum class Wake { closed, stopped, woken };

  Connection(UniqueFd fd, int stop_fd) : stream_(std::move(fd)), stop_fd_(stop_fd) {}

  // The request line: the bytes before the first line feed, or all of them when the client
  // ends its side without one. What follows the line feed is ignored.
  [[nodiscard]] Result<Request> read_request(std::size_t limit, Deadline deadline);
  [[nodiscard]] Result<void> write(std::string_view bytes, Deadline deadline);
  // Writes the reply as one line. A reply longer than `max_line_bytes` is replaced by an
  // error reply that says so: the client could not read it.
  [[nodiscard]] Result<void> reply(const local_api::model::LocalReply& reply, Deadline deadline);
  // Waits until the client closes the connection, the daemon stops, or `wake_fd` (when not
  // -1) becomes readable. Whatever the client sends meanwhile is read and dropped.
  [[nodiscard]] Result<Wake> wait(int wake_fd = -1);

 private:
  unix_socket::Stream stream_;
  int stop_fd_;
};

}  // namespace tessarin::cli::daemon
