#pragma once

// The one road of every backend function call: arguments become the backend's argument
// object with the current trace in it, the call is timed, and a failure is logged once on
// `tessarin::net`. Callers read values with `require_success` or `decode_result`.
//
// Includes the JSON library for the record templates; only the account modules include it.

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "convex/client.hpp"
#include "convex/outcome.hpp"
#include "convex/value.hpp"
#include "error.hpp"
#include "json.hpp"

namespace tessarin::convex {

// How a function is run. The account's own calls are queries and actions; mutations have the
// same road all the same.
enum class CallKind : std::uint8_t {
  Query,  // a subscription whose first value is taken
  Mutation,
  Action,
};

// The argument object from arguments written as JSON: every number becomes a float, nested
// values follow the backend's value encoding, keys come out sorted.
[[nodiscard]] Result<BackendValue::Object> convex_args(const json::Value& args);

template <class Args>
[[nodiscard]] Result<BackendValue::Object> convex_args(const Args& args) {
  return convex_args(json::write(args));
}

// Runs `path` with `args` plus the current trace, under "trace". A function that fails comes
// back as its outcome; only a failure of the client itself is an error. Both are logged once.
// Once the thread's current stop token (runtime/stop_scope) is stopped, nothing is sent and
// a wait for the answer ends: the call gives `call_abandoned()`.
[[nodiscard]] Result<FunctionOutcome> execute(const BackendClient& client, CallKind kind,
                                              std::string_view path, BackendValue::Object args);

template <class Args>
[[nodiscard]] Result<FunctionOutcome> execute(const BackendClient& client, CallKind kind,
                                              std::string_view path, const Args& args) {
  BackendValue::Object object = TRY(convex_args(args));
  return execute(client, kind, path, std::move(object));
}

// The returned value; a failed function becomes an error carrying its whole message.
[[nodiscard]] Result<BackendValue> require_success(const FunctionOutcome& outcome,
                                                   std::string_view path);

// The returned value read as a T; an optional T reads null as absent.
template <class T>
[[nodiscard]] Result<T> decode_result(const FunctionOutcome& outcome, std::string_view path) {
  const BackendValue value = TRY(require_success(outcome, path));
  return json::read<T>(encode(value)).with_context([&] {
    return fmt::format("Convex function {} returned an invalid value shape.", path);
  });
}

// `text` up to its first line feed, less one carriage return just before it.
[[nodiscard]] std::string_view first_line(std::string_view text);

}  // namespace tessarin::convex
