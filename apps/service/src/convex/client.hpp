#pragma once

// The client of the backend's sync protocol. `BackendClient` is a copyable handle: all
// copies share one connection worker, a thread that owns the protocol state and handles
// requests and server messages one at a time, and the WebSocket it talks through. Dropping
// the last handle ends both.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "convex/outcome.hpp"
#include "convex/value.hpp"
#include "convex/web_socket.hpp"
#include "error.hpp"

namespace tessarin::convex {

namespace detail {
struct Inbox;
struct Feed;
enum class RequestKind { Mutation, Action };
}  // namespace detail

// Gives the user's access token; `force` asks for a freshly refreshed one.
using TokenCallback = std::function<Result<std::string>(bool force)>;

// The outcomes of one query, from its first value on. Identical queries share one
// subscription on the wire; dropping the last of them unsubscribes.
class QuerySubscription {
 public:
  QuerySubscription(QuerySubscription&&) noexcept = default;
  QuerySubscription& operator=(QuerySubscription&&) noexcept;
  QuerySubscription(const QuerySubscription&) = delete;
  QuerySubscription& operator=(const QuerySubscription&) = delete;
  ~QuerySubscription();

  // The next outcome not yet taken; nothing when `limit` passes first. An error when the
  // connection ended or the client stopped.
  [[nodiscard]] std::optional<Result<FunctionOutcome>> next_for(std::chrono::milliseconds limit);

 private:
  friend class BackendClient;
  QuerySubscription(std::shared_ptr<detail::Inbox> inbox, std::shared_ptr<detail::Feed> feed);
  void release() noexcept;

  std::shared_ptr<detail::Inbox> inbox_;
  std::shared_ptr<detail::Feed> feed_;
};

class BackendClient {
 public:
  // Starts the worker and the connection to the deployment address and returns without
  // waiting for the network. Fails only for an address the backend cannot be reached at.
  [[nodiscard]] static Result<BackendClient> build(std::string_view deployment_address,
                                                   std::string client_id,
                                                   WebSocketTimings timings = {});

  // Replaces the token callback and authenticates with a token from it (`force` false).
  void set_token_callback(TokenCallback callback) const;

  // Fail when the path does not parse or the connection worker is gone.
  [[nodiscard]] Result<QuerySubscription> subscribe(std::string_view path,
                                                    BackendValue::Object args) const;
  // Block until the backend answers, the connection is lost or the client stops.
  [[nodiscard]] Result<FunctionOutcome> mutation(std::string_view path,
                                                 BackendValue::Object args) const;
  [[nodiscard]] Result<FunctionOutcome> action(std::string_view path,
                                               BackendValue::Object args) const;

 private:
  class Shared;
  explicit BackendClient(std::shared_ptr<Shared> shared);
  [[nodiscard]] Result<FunctionOutcome> call(detail::RequestKind kind, std::string_view path,
                                             BackendValue::Object args) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace tessarin::convex
