/*
 * Speaks the local API to the daemon over its Unix socket, one connection per exchange. `send`
 * connects and writes the line from `request_line`. `request_at` then reads the whole reply,
 * reading at most one byte past the frame limit, and unwraps its data, while `subscribe` checks
 * the first reply line and keeps the connection as a `LocalStream`. That reader cuts lines from
 * one buffer whose unread window and scan position carry over between calls.
 */
#include "local_api/client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "limits.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace tessarin::local_api::client {
namespace {

using unix_socket::Clock;

// How much one read of a stream asks for.
constexpr std::size_t kStreamChunk = 64 * 1024;

// The default source, so the stored pointer is never null.
std::optional<std::string> no_trace() {
  return std::nullopt;
}

// Atomic so that a source installed by one thread is seen by requests sent from others.
std::atomic<TraceSource> trace_source{&no_trace};

// The limit is printed in seconds as a double, so 1500 ms reads as 1.5 seconds.
Error timed_out(std::chrono::milliseconds limit) {
  return Error(ErrorKind::Timeout,
               fmt::format("Timed out waiting for the local tessarin daemon after {} seconds.",
                           std::chrono::duration<double>(limit).count()));
}

// Runs `exchange` with a deadline `limit` from now; the deadline passing anywhere inside
// becomes the one timed-out failure.
template <class Exchange>
auto within(std::chrono::milliseconds limit, Exchange exchange) {
  auto result = exchange(Clock::now() + limit);
  // Only a deadline failure is replaced; any other error passes through with its own context.
  if (!result.has_value() && unix_socket::is_deadline_passed(result.error()))
    return decltype(result)(timed_out(limit));
  return result;
}

Error daemon_refused(const std::string& message) {
  return Error::other(fmt::format("tessarin daemon request failed: {}", message));
}

// Reads until the end of the stream, but no more than one byte past `limit`, so that an
// oversized reply shows without waiting for the rest of it. The connection closes here.
Result<std::string> read_to_end(Socket socket, std::size_t limit, Deadline deadline) {
  std::string bytes;
  std::array<char, kStreamChunk> chunk;
  while (bytes.size() <= limit) {
    // Never asks for more than one byte beyond `limit`: with limit 100 and 100 bytes read, room is
    // 1, and a 101st byte ends the loop.
    const std::size_t room = std::min(chunk.size(), limit + 1 - bytes.size());
    const std::size_t count = TRY(socket.read_some(std::span(chunk.data(), room), deadline));
    if (count == 0) break;
    bytes.append(chunk.data(), count);
  }
  return bytes;
}

}  // namespace

void set_trace_source(TraceSource source) {
  trace_source.store(source != nullptr ? source : &no_trace);
}

std::string request_line(const model::LocalRequest& request,
                         std::optional<std::string_view> trace) {
  json::Value object = model::write_request(request);
  json::Object& members = object.get_ref<json::Object&>();
  const bool mcp = std::holds_alternative<model::request::Mcp>(request);
  // Appended after the request's own members, so these three come last in the line.
  members.emplace_back("protocolVersion", mcp ? 2 : 4);
  members.emplace_back("cancelOnDisconnect", true);
  if (trace) members.emplace_back("trace", std::string(*trace));
  return json::to_compact(object) + '\n';
}

Result<Socket> send(const std::filesystem::path& path, const model::LocalRequest& request,
                    Deadline deadline, std::stop_token stop) {
  const sockaddr_un address = TRY(unix_socket::address(path).with_context(
      [&] { return fmt::format("Failed to encode local tessarin endpoint {}.", display(path)); }));
  Socket socket = TRY(Socket::connect(address, deadline, std::move(stop)).with_context([&] {
    return fmt::format(
        "Could not connect to the tessarin daemon at {}. Run `tessarin login`; sign-in starts "
        "it automatically after a workspace is selected.",
        display(path));
  }));
  const std::optional<std::string> trace = trace_source.load()();
  TRY(socket.write_all(request_line(request, trace), deadline)
          .context("Failed to send the request to the local tessarin daemon."));
  return socket;
}

Result<json::Value> request_at(const std::filesystem::path& path,
                               const model::LocalRequest& request, Deadline deadline) {
  // Read before connecting, so a limits text that does not read aborts before any connection is
  // made.
  const std::size_t limit = limits::wire().frame_bytes;
  Socket socket = TRY(send(path, request, deadline));
  const std::string bytes = TRY(read_to_end(std::move(socket), limit, deadline)
                                    .context("Failed to read the local tessarin daemon response."));
  // `read_to_end` stops one byte past the limit, so a larger reply shows up here as a size of
  // limit + 1.
  if (bytes.size() > limit)
    return Error::other(
        fmt::format("The local tessarin daemon returned more than {} bytes.", limit));
  model::LocalReply reply = TRY(json::read_text<model::LocalReply>(bytes).context(
      "The local tessarin daemon returned malformed JSON."));
  if (auto* refused = std::get_if<model::LocalReply::Error>(&reply.outcome))
    return daemon_refused(refused->message);
  return std::move(std::get<model::LocalReply::Ok>(reply.outcome).data);
}

Result<json::Value> request_inner(const model::LocalRequest& request, Deadline deadline) {
  const std::filesystem::path path = TRY(paths::socket_path());
  return request_at(path, request, deadline);
}

Result<json::Value> request(const model::LocalRequest& request, const Timings& timings) {
  return within(timings.request,
                [&](Deadline deadline) { return request_inner(request, deadline); });
}

Result<LocalStream> subscribe_at(const std::filesystem::path& path,
                                 const model::LocalRequest& request, Deadline deadline,
                                 std::stop_token stop) {
  Socket socket = TRY(send(path, request, deadline, std::move(stop)));
  return LocalStream(std::move(socket), limits::wire().frame_bytes);
}

Result<LocalStream> subscribe(const model::LocalRequest& request, const Timings& timings,
                              std::stop_token stop) {
  const std::filesystem::path path = TRY(paths::socket_path());
  // The socket path is resolved before the send timing starts; connecting and writing share the
  // one `subscribe_send` deadline.
  LocalStream stream = TRY(within(timings.subscribe_send, [&](Deadline deadline) {
    return subscribe_at(path, request, deadline, std::move(stop));
  }));
  // The first line gets its own deadline, counted from after the send, and must be a whole reply.
  auto first = TRY(stream.next_until<model::LocalReply>(Clock::now() + timings.first_reply));
  if (std::holds_alternative<LocalStream::DeadlinePassed>(first))
    return timed_out(timings.first_reply);
  if (std::holds_alternative<LocalStream::Ended>(first))
    return Error::other("The local tessarin daemon closed the stream before replying.");
  const auto& reply = std::get<model::LocalReply>(first);
  if (const auto* refused = std::get_if<model::LocalReply::Error>(&reply.outcome))
    return daemon_refused(refused->message);
  return stream;
}

Result<LocalStream::Line> LocalStream::next_line(Deadline deadline) {
  while (true) {
    std::optional<std::string> line =
        TRY(take_line().context("Failed to read the local tessarin daemon stream."));
    if (line) return Line(std::move(*line));
    if (ended_) return Line(Ended{});
    // A passed deadline is not an error here: bytes of a partial line stay in the buffer for the
    // next call.
    Result<std::size_t> count = fill(deadline);
    if (!count.has_value() && unix_socket::is_deadline_passed(count.error()))
      return Line(DeadlinePassed{});
    if (!count.has_value())
      return std::move(count.error()).context("Failed to read the local tessarin daemon stream.");
    // A zero-byte read marks the end; the loop runs once more so `take_line` can give a final line
    // that has no line feed.
    ended_ = *count == 0;
  }
}

Result<std::optional<std::string>> LocalStream::take_line() {
  const std::string_view unread(buffer_.data() + begin_, end_ - begin_);
  // The search starts at `scanned_`, so bytes already known to lack a line feed are not searched
  // again.
  const std::size_t feed = unread.find('\n', scanned_);
  const std::size_t length = feed == std::string_view::npos ? unread.size() : feed;
  // Checked even when no line feed is found, so an unterminated line fails once its buffered part
  // passes the limit.
  if (length > max_line_bytes_)
    return Error::other(fmt::format("a line is longer than {} bytes", max_line_bytes_));
  if (feed == std::string_view::npos) {
    scanned_ = unread.size();
    // At the end of the stream what is left is the last line, unless it is nothing at all.
    if (!ended_) return std::optional<std::string>();
    // At the end the whole remainder is the last line; `unread` still points into the buffer,
    // which these steps leave unchanged.
    begin_ = end_;
    scanned_ = 0;
    if (unread.empty() || unread == "\r") return std::optional<std::string>();
  } else {
    // Skips the line feed too: for "abc\r\nx" begin moves 5 bytes and the line is "abc" once the
    // carriage return is dropped.
    begin_ += feed + 1;
    scanned_ = 0;
  }
  std::string_view line = unread.substr(0, length);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) return Error::other("stream did not contain valid UTF-8");
  return std::optional<std::string>(line);
}

Result<std::size_t> LocalStream::fill(Deadline deadline) {
  // Move what is unread to the front, so that the buffer never grows past a line and a read.
  if (begin_ > 0) {
    // Only [begin_, end_) is kept and the window restarts at zero; `scanned_` counts from the
    // window's start, so it stays valid.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Makes room for a full chunk after the unread bytes for this read.
  if (buffer_.size() < end_ + kStreamChunk) buffer_.resize(end_ + kStreamChunk);
  const std::size_t count =
      TRY(socket_.read_some(std::span(buffer_.data() + end_, buffer_.size() - end_), deadline));
  end_ += count;
  return count;
}

}  // namespace tessarin::local_api::client
