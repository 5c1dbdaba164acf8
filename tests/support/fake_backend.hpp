#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.hpp"

namespace tessarin::test {

// What the fake backend answers for one function: a value, or a failure with a message and
// optionally error data. Values and data are JSON texts in the backend's value encoding
// ({"$integer": ...} and the like), sent as they are.
struct FunctionReply {
  [[nodiscard]] static FunctionReply returns(std::string value_json);
  [[nodiscard]] static FunctionReply fails(std::string message,
                                           std::optional<std::string> error_data_json = {});
  // A function whose answer is held back: a query's Add gets a Transition without its
  // outcome, a mutation or action no response, until `script` gives the path a reply that
  // answers; then every query on the path and every held call of it on the connection get it.
  [[nodiscard]] static FunctionReply unanswered();

  bool success = true;
  bool answered = true;
  std::string value_json = "null";  // when `success`
  std::string error_message;        // otherwise
  std::optional<std::string> error_data_json;
};

// One text frame that a client sent.
struct ReceivedMessage {
  std::size_t connection = 0;  // index into `handshakes()`
  std::string type;            // its "type", empty when the frame is no JSON object with one
  std::string text;            // the frame as it arrived
};

// A backend speaking the sync protocol over WebSocket, plain or over TLS, on 127.0.0.1, for tests of sync
// clients. It accepts the handshake on "/api/sync" and "/api/<version>/sync" and answers as
// the backend does: Connect and Event with nothing, unless a Connect answer is scripted;
// ModifyQuerySet with a Transition whose QueryUpdated or QueryFailed come from the reply
// scripted for each query's path; Mutation with a MutationResponse and, on success, a
// Transition that reaches the mutation's timestamp; Action with an ActionResponse;
// Authenticate with a Transition that raises the identity version, or with an AuthError while
// rejections are scripted. A function without a
// reply fails as an unknown function does, and a message it cannot read, or one whose base
// version is not the connection's, gets a FatalError. Paths match in canonical form, so
// "messages:list" also answers "messages.js:list"; arguments are not looked at. Every
// connection keeps its own versions; timestamps rise across connections.
//
// Over TLS it serves a throw-away self-signed certificate for 127.0.0.1; a client trusts it
// only when it is given `ca_file()`.
//
// The controls (`inject`, `go_silent`, `close`, `drop`) act on the connections open when
// they are called and return once applied; later connections are served normally.
class FakeBackend {
 public:
  enum class Transport { Plain, Tls };

  explicit FakeBackend(Transport transport = Transport::Plain);
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;
  // Cuts every connection and joins the server's thread.
  ~FakeBackend();

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>" ("https://" over TLS), the deployment address to give a client.
  [[nodiscard]] std::string url() const;
  // The PEM file of the certificate served over TLS; empty without TLS.
  [[nodiscard]] std::filesystem::path ca_file() const;

  // Replaces the reply for `path`; open subscriptions to it get a Transition with the new
  // outcome, as when a query's result changes, and held actions on it their response.
  // Throws when a JSON text does not parse.
  void script(std::string_view path, FunctionReply reply);
  // The next calls of `path` (a query added, a mutation, an action) get these replies in
  // turn, before the reply that `script` gave; for paginated queries. Throws as `script` does.
  void script_in_turn(std::string_view path, std::vector<FunctionReply> replies);
  // The next Authenticate that arrives gets an AuthError with `error` in place of a
  // Transition; each call rejects one more.
  void reject_next_authentication(std::string error);
  // The next connections each get one of `texts` in turn, sent as it is (as `inject` sends),
  // in answer to their Connect and so before anything else; later ones are served as usual.
  void answer_next_connects(std::vector<std::string> texts);

  // Sends `text` as one text frame, as it is: any server message, or something that is not.
  void inject(std::string text);
  // From now on these connections send no message; only the WebSocket layer still answers a
  // client's ping or close frame.
  void go_silent();
  // Sends a close frame with `code` and `reason` after what is already queued.
  void close(std::string reason, std::uint16_t code = 1000);
  // Closes the TCP connections without a close frame.
  void drop();

  // The connections open now, whose client has not gone.
  [[nodiscard]] std::size_t open_connections() const;
  // Every opening handshake request read, also refused ones, in arrival order.
  [[nodiscard]] std::vector<RecordedRequest> handshakes() const;
  [[nodiscard]] std::vector<ReceivedMessage> messages() const;
  // The message at `index` (0 = the first received), once it has arrived; nothing when
  // `limit` passes first.
  [[nodiscard]] std::optional<ReceivedMessage> wait_for_message(
      std::size_t index, std::chrono::milliseconds limit) const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace tessarin::test
