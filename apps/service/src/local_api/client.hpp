#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "local_api/model.hpp"
#include "unix_socket.hpp"

// The local API over the daemon's Unix socket, one connection per exchange: a unary request
// reads one reply to the end of the stream; a subscription reads one reply line and then
// one record per line. Nothing is pooled or kept between calls.
namespace tessarin::local_api::client {

using Socket = unix_socket::Stream;
using unix_socket::Deadline;
using unix_socket::kNoDeadline;

struct Timings {
  std::chrono::milliseconds request{70'000};         // a whole unary exchange
  std::chrono::milliseconds subscribe_send{70'000};  // connecting and sending a subscription
  std::chrono::milliseconds first_reply{70'000};     // then its first reply line
};

// Where a request line's `trace` comes from: the current trace of the calling thread, absent
// outside a traced operation. The logging facility installs its own at start-up; until then
// requests carry no trace.
using TraceSource = std::optional<std::string> (*)();
void set_trace_source(TraceSource source);

// The request line: the request's object, then `protocolVersion` (2 for "mcp", 4 otherwise),
// `cancelOnDisconnect` true and, when there is one, `trace`; compact, with a line feed.
[[nodiscard]] std::string request_line(const model::LocalRequest& request,
                                       std::optional<std::string_view> trace);

// Connects to the socket at `path` and writes the request line; the connection stays open
// both ways. The connect failure keeps the operating system's error as its cause (not-found
// without a socket file, connection-refused without a listener). A stop request on `stop`
// ends this and every later wait on the connection (`unix_socket::stopped()` in the chain).
[[nodiscard]] Result<Socket> send(const std::filesystem::path& path,
                                  const model::LocalRequest& request,
                                  Deadline deadline = kNoDeadline, std::stop_token stop = {});

// A unary exchange on the socket at `path`: the `data` of an ok reply. A deadline that
// passes gives `unix_socket::deadline_passed()` somewhere in the chain.
[[nodiscard]] Result<json::Value> request_at(const std::filesystem::path& path,
                                             const model::LocalRequest& request,
                                             Deadline deadline = kNoDeadline);
// `request_at` on the daemon's socket in the state directory.
[[nodiscard]] Result<json::Value> request_inner(const model::LocalRequest& request,
                                                Deadline deadline = kNoDeadline);
// The unary entry point: `request_inner` within `timings.request`, after which it fails with
// a single timed-out message of kind `ErrorKind::Timeout`.
[[nodiscard]] Result<json::Value> request(const model::LocalRequest& request,
                                          const Timings& timings = {});

// A subscription's line reader over its connection. Lines end at a line feed (one carriage
// return before it is dropped too) and hold at most `frameBytes` bytes; a last line without
// a line feed still counts. Used by one thread at a time.
class LocalStream {
 public:
  struct Ended {};           // the daemon ended the stream
  struct DeadlinePassed {};  // no whole line yet; what arrived of one is kept for later

  LocalStream(Socket socket, std::size_t max_line_bytes)
      : socket_(std::move(socket)), max_line_bytes_(max_line_bytes) {}

  // The next line read as one T, or absent at the end of the stream.
  template <class T>
  [[nodiscard]] Result<std::optional<T>> next() {
    auto line = TRY(next_line(kNoDeadline));
    if (std::holds_alternative<Ended>(line)) return std::optional<T>();
    return std::optional<T>(TRY(read_line<T>(std::get<std::string>(line))));
  }

  // Like `next`, but gives up waiting at `deadline`, so that a caller can wait for either
  // a line or its next tick.
  template <class T>
  [[nodiscard]] Result<std::variant<T, Ended, DeadlinePassed>> next_until(Deadline deadline) {
    using Outcome = std::variant<T, Ended, DeadlinePassed>;
    auto line = TRY(next_line(deadline));
    if (std::holds_alternative<Ended>(line)) return Outcome(Ended{});
    if (std::holds_alternative<DeadlinePassed>(line)) return Outcome(DeadlinePassed{});
    return Outcome(TRY(read_line<T>(std::get<std::string>(line))));
  }

 private:
  using Line = std::variant<std::string, Ended, DeadlinePassed>;

  [[nodiscard]] Result<Line> next_line(Deadline deadline);
  // A whole line from what was read, or absent when more is needed.
  [[nodiscard]] Result<std::optional<std::string>> take_line();
  [[nodiscard]] Result<std::size_t> fill(Deadline deadline);

  template <class T>
  [[nodiscard]] static Result<T> read_line(std::string_view line) {
    return json::read_text<T>(line).context("The local tessarin daemon streamed malformed JSON.");
  }

  Socket socket_;
  std::size_t max_line_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // unread bytes known to hold no line feed
  bool ended_ = false;
};

// `send`, then a line reader whose longest line is `frameBytes`.
[[nodiscard]] Result<LocalStream> subscribe_at(const std::filesystem::path& path,
                                               const model::LocalRequest& request,
                                               Deadline deadline = kNoDeadline,
                                               std::stop_token stop = {});
// The subscription entry point on the daemon's socket: sends within
// `timings.subscribe_send`, checks the first reply line within `timings.first_reply`, and
// gives the stream positioned at the first record. A stop request on `stop` ends the
// subscription, and later the stream's reads, at once.
[[nodiscard]] Result<LocalStream> subscribe(const model::LocalRequest& request,
                                            const Timings& timings = {},
                                            std::stop_token stop = {});

}  // namespace tessarin::local_api::client
