#pragma once

// The client of the backend's sync protocol. `BackendClient` is a copyable handle: all
// copies share one connection worker, a thread that owns the protocol state and handles
// requests and server messages one at a time, and the WebSocket it talks through. Dropping
// the last handle ends both.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "convex/backoff.hpp"
#include "convex/outcome.hpp"
#include "convex/timings.hpp"
#include "convex/value.hpp"
#include "error.hpp"

namespace tessarin::convex {

namespace detail {
struct Inbox;
struct Feed;
enum class RequestKind { Mutation, Action };
}  // namespace detail

struct ClientOptions {
  Timings timings{};
  // Draws the random part of each reconnection delay; empty means the system's entropy.
  RandomSource random{};
  // Tests only: a PEM file of authorities trusted beside the system's, for a fake backend's
  // throw-away certificate. Empty in the product.
  std::filesystem::path test_trusted_ca_file{};
};

// The error of a call whose caller stopped waiting for it.
[[nodiscard]] Error call_abandoned();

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

  // The next outcome not yet taken; nothing when `limit` passes first. An error once the
  // client stopped. The subscription lives on across reconnections.
  [[nodiscard]] std::optional<Result<FunctionOutcome>> next_for(std::chrono::milliseconds limit);
  // The next outcome not yet taken, waiting for as long as it takes; `call_abandoned()`
  // once stop is requested first.
  [[nodiscard]] Result<FunctionOutcome> next(std::stop_token stop = {});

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
  // The client reconnects after every loss for as long as it lives.
  [[nodiscard]] static Result<BackendClient> build(std::string_view deployment_address,
                                                   std::string client_id,
                                                   ClientOptions options = {});

  // Replaces the token callback and authenticates with a token from it (`force` false).
  void set_token_callback(TokenCallback callback) const;

  // Fail when the path does not parse or the connection worker is gone.
  [[nodiscard]] Result<QuerySubscription> subscribe(std::string_view path,
                                                    BackendValue::Object args) const;
  // Block until the backend answers or the client stops. A mutation waits across
  // reconnections; an action fails when its connection is lost after it went out, since
  // running it twice could do its work twice. Once stop is requested first, the request is
  // forgotten (not sent if it has not gone out yet, never sent again) and the call gives
  // `call_abandoned()`.
  [[nodiscard]] Result<FunctionOutcome> mutation(std::string_view path, BackendValue::Object args,
                                                 std::stop_token stop = {}) const;
  [[nodiscard]] Result<FunctionOutcome> action(std::string_view path, BackendValue::Object args,
                                               std::stop_token stop = {}) const;

 private:
  class Shared;
  explicit BackendClient(std::shared_ptr<Shared> shared);
  [[nodiscard]] Result<FunctionOutcome> call(detail::RequestKind kind, std::string_view path,
                                             BackendValue::Object args, std::stop_token stop) const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace tessarin::convex
