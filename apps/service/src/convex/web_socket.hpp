#pragma once

// One WebSocket connection to the backend, run by Beast on an Asio thread of its own. Over
// "wss" it uses TLS with the system's trust store, verifies the peer's certificate and its
// host name and sends the host name (SNI). The opening handshake carries the
// "Convex-Client" header. Nothing of Asio shows here: the owner sends text and hears about
// frames and the end of the connection through callbacks.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "convex/timings.hpp"
#include "error.hpp"

namespace tessarin::convex {

// Called on the socket's thread, which they must not block.
struct WebSocketEvents {
  // The opening handshake is done; frames sent so far go out from now on.
  std::function<void()> opened;
  std::function<void(std::string text)> text;  // one text frame
  // The connection ended; called once, and nothing is called after it. The outermost message
  // of `error` is the reason the protocol reports on the next connection.
  std::function<void(Error error)> closed;
};

class WebSocket {
 public:
  // Starts connecting to `url` ("ws://" or "wss://", as `sync_url` gives it) and returns at
  // once; a failure, also of the address, is reported through `events.closed`.
  // `test_trusted_ca_file`, when not empty, names a PEM file of authorities trusted beside
  // the system's; only tests give one, for a server with a throw-away certificate.
  [[nodiscard]] static std::unique_ptr<WebSocket> open(
      const std::string& url, const std::string& client_id, WebSocketEvents events,
      Timings timings = {}, const std::filesystem::path& test_trusted_ca_file = {});
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  // Cuts the connection and joins the socket's thread; `events.closed` is not called.
  ~WebSocket();

  // Queues one text frame; frames go out in order once the handshake is done. After the
  // connection ended, a frame is dropped.
  void send(std::string text);

 private:
  struct Runner;
  explicit WebSocket(std::unique_ptr<Runner> runner);

  std::unique_ptr<Runner> runner_;
};

}  // namespace tessarin::convex
