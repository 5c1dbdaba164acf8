#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessarin::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string peer;    // the client's address, always 127.0.0.1 here
  std::string method;  // "POST"
  std::string target;  // path and query, "/v1/reports?product=tessarin"
  HttpHeaders headers;
  std::string body;

  // The first value of the header, its name compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  // Held back this long after the request was read (to provoke a client's time-out).
  std::chrono::milliseconds delay{0};
};

// Answers a request from its content, for a server that plays a protocol.
using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 (never another address) for tests of HTTP clients. It
// answers each request with the next reply scripted for its path, else its path's responder,
// else the next reply of the general script, else 200 with an empty body; it closes the
// connection after the reply and records every request it read.
class FakeHttpServer {
 public:
  // On `port`, or on one the system picks when it is 0.
  explicit FakeHttpServer(std::uint16_t port = 0);
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;
  // Stops accepting, cuts replies still held back, and joins every thread.
  ~FakeHttpServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;

  void script(ScriptedReply reply);
  // For requests whose path (the target without its query) is `path`.
  void script(const std::string& path, ScriptedReply reply);
  void respond(const std::string& path, Responder responder);
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were recorded; false when `limit` passed first.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int client, std::string peer);
  ScriptedReply next_reply(const RecordedRequest& request);
  // Waits up to `delay` unless the server stops first; true when it stops.
  bool stopped_within(std::chrono::milliseconds delay);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<ScriptedReply> script_;
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> route_scripts_;
  std::map<std::string, Responder, std::less<>> responders_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace tessarin::test
