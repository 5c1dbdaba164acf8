/*
 * Serves scripted HTTP/1.1 replies on a loopback port and records each well-formed request it
 * reads. One acceptor thread takes connections and starts a thread for each, which reads a head of
 * about 64 KiB at most and a body of Content-Length bytes. That thread then picks a reply, records
 * the request under `mutex_`, wakes waiters, waits out the reply's delay, sends the reply and
 * closes the connection. A reply comes from the path's own queue, else the path's responder, else
 * the shared queue, else a default ScriptedReply. The destructor sets `stopping_`, which cuts
 * delays short and ends the accept loop, then joins every thread.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "support/loopback.hpp"
#include "text.hpp"

namespace tessarin::test {
namespace {

// Reading stops, and the connection is dropped, once more than this has been buffered without
// finding the blank line that ends the head.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Strips only spaces and tabs, as around header values; any other whitespace is kept.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads more bytes into `buffer`; false at the end of the stream or on an error.
bool receive_more(int fd, std::string& buffer) {
  // Appends at most one chunk per call and retries on EINTR; a closed peer (0) or any other error,
  // including the SO_RCVTIMEO timeout set in accept_loop, returns false.
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// Loops until every byte is sent; MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of SIGPIPE, and a failure ends the send silently.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The request line and headers; nothing when they are malformed.
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  // The request line needs two spaces, and the version after the second is not checked; for
  // example, "GET /a?b HTTP/1.1" gives method GET and target /a?b.
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos)
    return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // The head excludes the blank line, so the last header has no CRLF: find returns npos and substr
  // takes the rest of the head. Any header line without a colon rejects the whole request.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

// Names are compared ignoring ASCII case, and among duplicates the first header recorded wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_ascii_case(key, name)) return value;
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer(std::uint16_t port) {
  LoopbackListener listener = listen_on_loopback("fake HTTP server", 0, port);
  port_ = listener.port;
  listener_ = listener.socket.release();
  // The thread starts only after `listener_` and `port_` are set, because accept_loop reads
  // `listener_`.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes connections waiting in stopped_within, so a pending delay ends at once and its reply is
  // never sent.
  changed_.notify_all();
  // Wakes the blocked accept; connections end at their next read or after their reply.
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, `connections_` can no longer grow, so the loop below iterates it
  // without the lock.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
}

std::string FakeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeHttpServer::script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

// Replies queued for a path are used once each, in order, and take precedence over that path's
// responder.
void FakeHttpServer::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  route_scripts_[path].push_back(std::move(reply));
}

void FakeHttpServer::respond(const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  // A responder replaces any earlier one for the path and serves every later request to it.
  responders_[path] = std::move(responder);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // True once at least `count` requests are recorded; false if `limit` passes first.
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int client =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    // Any other accept failure, including the one caused by shutdown in the destructor, ends the
    // loop.
    if (client < 0 && errno == EINTR) continue;
    // Holding the lock makes the `stopping_` check and the push to `connections_` a single step
    // with respect to the destructor, so no thread is started after the joins begin.
    std::lock_guard lock(mutex_);
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // A client that stalls must not hold up the server's shutdown for long.
    const timeval read_limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
    // Each connection thread owns `client`, serves exactly one request on it and closes it.
    connections_.emplace_back([this, client, peer_text = std::string(text)] {
      serve(client, peer_text);
      ::close(client);
    });
  }
}

void FakeHttpServer::serve(int client, std::string peer) {
  std::string buffer;
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes || !receive_more(client, buffer)) return;
  }
  auto request = parse_head(std::string_view(buffer).substr(0, head_end));
  if (!request) return;
  // Without Content-Length the body is empty; a value that isn't entirely decimal digits drops the
  // connection unanswered.
  std::size_t body_length = 0;
  if (const auto length = request->header("content-length")) {
    const auto [end, error] =
        std::from_chars(length->data(), length->data() + length->size(), body_length);
    if (error != std::errc() || end != length->data() + length->size()) return;
  }
  // Bytes after the head start the body; any bytes beyond Content-Length are ignored.
  buffer.erase(0, head_end + 4);
  while (buffer.size() < body_length)
    if (!receive_more(client, buffer)) return;
  request->body = buffer.substr(0, body_length);
  request->peer = std::move(peer);
  // The reply is chosen before the request is recorded, so a waiter woken below never sees a
  // request whose reply is still undecided.
  const ScriptedReply reply = next_reply(*request);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(*request));
  }
  changed_.notify_all();

  // The delay ends early if the server stops, and then no reply is sent.
  if (stopped_within(reply.delay)) return;
  // Content-Length is always derived from the body, and Connection: close is always sent; the
  // scripted headers follow them.
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted" +
                         "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                         "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
  response += "\r\n" + reply.body;
  send_all(client, response);
}

ScriptedReply FakeHttpServer::next_reply(const RecordedRequest& request) {
  const auto take = [](std::deque<ScriptedReply>& replies) {
    ScriptedReply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  };
  // Routes match on the target without its query, so /token?x=1 uses the entries for /token.
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find('?'));
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (const auto route = route_scripts_.find(path);
        route != route_scripts_.end() && !route->second.empty())
      return take(route->second);
    const auto found = responders_.find(path);
    // With neither a route queue nor a responder, the shared queue is used, and when that is empty
    // too a default-constructed ScriptedReply.
    if (found == responders_.end()) return script_.empty() ? ScriptedReply{} : take(script_);
    responder = found->second;
  }
  // Outside the lock: a responder may take its own.
  return responder(request);
}

bool FakeHttpServer::stopped_within(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // True when `stopping_` is set before `delay` elapses; a zero delay returns at once with the
  // current flag.
  return changed_.wait_for(lock, delay, [&] { return stopping_; });
}

}  // namespace tessarin::test
