#pragma once

// The messages of the backend's sync protocol: one compact JSON object per WebSocket text
// frame, named by its member "type". Client messages are written with their members in the
// protocol's order, optional ones only when present; server messages are read with their
// required members, ignoring members they do not know.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convex/outcome.hpp"
#include "convex/value.hpp"
#include "error.hpp"
#include "json.hpp"

namespace tessarin::convex {

using QueryId = std::uint32_t;
using RequestId = std::uint32_t;
using QuerySetVersion = std::uint32_t;
using IdentityVersion = std::uint32_t;

// Client messages.

// Always the first message on a connection.
struct Connect {
  std::string session_id;  // the UUID in lowercase hyphenated form
  std::uint32_t connection_count = 0;
  std::string last_close_reason;
  std::optional<Timestamp> max_observed_timestamp;  // absent while nothing was observed
  std::uint64_t client_ts = 0;
};

struct AddQuery {
  QueryId query_id = 0;
  std::string udf_path;
  BackendValue::Object args;
};

struct RemoveQuery {
  QueryId query_id = 0;
};

using QuerySetModification = std::variant<AddQuery, RemoveQuery>;

struct ModifyQuerySet {
  QuerySetVersion base_version = 0;
  QuerySetVersion new_version = 0;
  std::vector<QuerySetModification> modifications;
};

// What a mutation and an action send.
struct FunctionCall {
  RequestId request_id = 0;
  std::string udf_path;
  BackendValue::Object args;
};

struct Mutation {
  FunctionCall call;
};

struct Action {
  FunctionCall call;
};

// Authenticates as a user with an access token.
struct Authenticate {
  IdentityVersion base_version = 0;
  std::string token;
};

struct Event {
  std::string event_type;
  json::Value event;
};

using ClientMessage = std::variant<Connect, ModifyQuerySet, Mutation, Action, Authenticate, Event>;

[[nodiscard]] std::string write_client_message(const ClientMessage& message);

// Server messages.

struct StateVersion {
  QuerySetVersion query_set = 0;
  IdentityVersion identity = 0;
  Timestamp ts;

  bool operator==(const StateVersion&) const = default;
};

struct QueryUpdated {
  QueryId query_id = 0;
  BackendValue value;
  std::vector<std::string> log_lines;
  std::optional<std::string> journal;

  bool operator==(const QueryUpdated&) const = default;
};

struct QueryFailed {
  QueryId query_id = 0;
  std::string error_message;
  std::vector<std::string> log_lines;
  std::optional<std::string> journal;
  std::optional<BackendValue> error_data;

  bool operator==(const QueryFailed&) const = default;
};

struct QueryRemoved {
  QueryId query_id = 0;

  bool operator==(const QueryRemoved&) const = default;
};

using StateModification = std::variant<QueryUpdated, QueryFailed, QueryRemoved>;

struct Transition {
  StateVersion start_version;
  StateVersion end_version;
  std::vector<StateModification> modifications;
  std::optional<std::int64_t> client_clock_skew;
  std::optional<std::int64_t> server_ts;

  bool operator==(const Transition&) const = default;
};

// Reading checks that a failure's `result` is its message, a string.
struct MutationResponse {
  RequestId request_id = 0;
  bool success = false;
  BackendValue result;
  std::optional<Timestamp> ts;
  std::vector<std::string> log_lines;
  std::optional<BackendValue> error_data;

  bool operator==(const MutationResponse&) const = default;
};

struct ActionResponse {
  RequestId request_id = 0;
  bool success = false;
  BackendValue result;
  std::vector<std::string> log_lines;
  std::optional<BackendValue> error_data;

  bool operator==(const ActionResponse&) const = default;
};

struct AuthError {
  std::string error;
  std::optional<IdentityVersion> base_version;
  std::optional<bool> auth_update_attempted;

  bool operator==(const AuthError&) const = default;
};

struct FatalError {
  std::string error;

  bool operator==(const FatalError&) const = default;
};

struct TransitionChunk {
  std::string chunk;
  std::uint32_t part_number = 0;
  std::uint32_t total_parts = 0;
  std::string transition_id;

  bool operator==(const TransitionChunk&) const = default;
};

struct Ping {
  bool operator==(const Ping&) const = default;
};

using ServerMessage = std::variant<Transition, TransitionChunk, MutationResponse, ActionResponse,
                                   AuthError, FatalError, Ping>;

// A failure (kind Json) says what is wrong with the message, for instance
// "unknown variant `Hello`, expected one of `Transition`, ..." or "missing field `endVersion`".
[[nodiscard]] Result<ServerMessage> read_server_message(const json::Value& message);

// Taken by value, so that a caller done with the message can move its value in.
[[nodiscard]] FunctionOutcome outcome(QueryUpdated update);
[[nodiscard]] FunctionOutcome outcome(QueryFailed failure);
[[nodiscard]] FunctionOutcome outcome(MutationResponse response);
[[nodiscard]] FunctionOutcome outcome(ActionResponse response);

}  // namespace tessarin::convex

namespace tessarin::json {

// So that the records of server messages can hold these.
template <>
struct Codec<convex::BackendValue> {
  static Result<convex::BackendValue> read(const Value& value) { return convex::decode(value); }
  static Value write(const convex::BackendValue& value) { return convex::encode(value); }
};

template <>
struct Codec<convex::Timestamp> {
  static Result<convex::Timestamp> read(const Value& value);
  static Value write(convex::Timestamp timestamp) { return convex::encode_timestamp(timestamp); }
};

}  // namespace tessarin::json
