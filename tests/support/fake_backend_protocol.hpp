#pragma once

// The fake backend's answers to sync-protocol messages, apart from the socket that carries
// them. Only the fake backend's own files include this header.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarin::test::fake_backend {

using Json = nlohmann::ordered_json;

// A scripted reply with its JSON texts parsed.
struct Reply {
  bool success = true;
  Json value;  // when `success`
  std::string error_message;
  std::optional<Json> error_data;
  bool answered = true;  // otherwise held until the path gets another reply
};

// "messages.js:list" and "messages:list" name the same function, as do "jobs" and
// "jobs:default".
[[nodiscard]] std::string canonical_path(std::string_view path);

// What every connection shares: the scripted replies and authentication rejections, and the
// server's clock. Thread-safe.
class Script {
 public:
  void set(std::string_view path, Reply reply);
  // Replies that the next answers for `path` take in turn, before the one `set` gave.
  void queue(std::string_view path, std::vector<Reply> replies);
  // The reply for a path as a client sent it: the next queued one, else the one set, else an
  // unknown function's failure.
  [[nodiscard]] Reply reply_for(std::string_view path);
  void reject_next_authentication(std::string error);
  [[nodiscard]] std::optional<std::string> take_authentication_rejection();
  void answer_next_connects(std::vector<std::string> texts);
  [[nodiscard]] std::optional<std::string> take_connect_answer();
  // A timestamp later than every one handed out before.
  [[nodiscard]] std::uint64_t next_timestamp() { return ++clock_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply, std::less<>> replies_;  // by canonical path
  std::map<std::string, std::deque<Reply>, std::less<>> queued_;
  std::deque<std::string> authentication_rejections_;
  std::deque<std::string> connect_answers_;
  std::atomic<std::uint64_t> clock_ = 0;
};

struct Answer {
  std::string type;                   // the client message's "type", empty when unreadable
  std::vector<std::string> messages;  // the server messages to send, in order
};

// The protocol state of one connection: its state version and its query set.
class Connection {
 public:
  explicit Connection(Script& script) : script_(script) {}

  [[nodiscard]] Answer answer(std::string_view frame);
  // A Transition with the current outcome of every query on `canonical`, and the responses
  // to its held mutations and actions, once its reply is an answer; nothing when the
  // connection has none.
  [[nodiscard]] std::vector<std::string> refresh(std::string_view canonical);

 private:
  [[nodiscard]] std::vector<std::string> dispatch(const std::string& type, const Json& message);
  [[nodiscard]] std::vector<std::string> modify_query_set(const Json& message);
  // A Mutation or Action (`type`): its response, or nothing while its reply is held.
  [[nodiscard]] std::vector<std::string> call(const std::string& type, const Json& message);
  [[nodiscard]] std::vector<std::string> respond(const std::string& type, std::uint32_t request_id,
                                                 const Reply& reply);
  [[nodiscard]] std::vector<std::string> authenticate(const Json& message);
  // Moves the state version to `query_set`, `identity` and a new timestamp.
  [[nodiscard]] std::string transition(Json modifications, std::uint32_t query_set,
                                       std::uint32_t identity);
  [[nodiscard]] std::string transition_to(std::uint64_t ts, Json modifications,
                                          std::uint32_t query_set, std::uint32_t identity);

  Script& script_;
  std::uint32_t query_set_ = 0;
  std::uint32_t identity_ = 0;
  std::uint64_t ts_ = 0;
  std::map<std::uint32_t, std::string> queries_;  // query id → path as the client sent it
  struct HeldCall {
    std::string type;  // "Mutation" or "Action"
    std::string path;  // as the client sent it
  };
  std::map<std::uint32_t, HeldCall> held_calls_;  // by request id, not yet answered
};

}  // namespace tessarin::test::fake_backend
