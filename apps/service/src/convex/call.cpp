/*
 * Every backend function call goes through execute. It checks the thread's stop token, adds the
 * current trace to the arguments, and runs the call by its kind. It then times the call and passes
 * the result to log_failure before returning it unchanged. convex_args builds the argument object
 * from JSON, and require_success turns an outcome into a value or an error. first_line shortens a
 * function's failure message for the log.
 */
#include "convex/call.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "diagnostics/elapsed.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/span.hpp"
#include "runtime/stop_scope.hpp"

namespace tessarin::convex {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::convex", "tessarin::net"};
constexpr std::string_view kTraceKey = "trace";

Result<FunctionOutcome> run(const BackendClient& client, CallKind kind, std::string_view path,
                            BackendValue::Object args, const std::stop_token& stop) {
  switch (kind) {
    case CallKind::Query: {
      // The subscription ends when it goes out of scope, once its first value is in or the
      // call is abandoned.
      QuerySubscription subscription = TRY(client.subscribe(path, std::move(args)));
      // next waits on the stop token, so an abandoned call ends its wait here.
      return subscription.next(stop);
    }
    case CallKind::Mutation: return client.mutation(path, std::move(args), stop);
    case CallKind::Action: return client.action(path, std::move(args), stop);
  }
  // Reached only for a value outside the three enumerators, since every case returns.
  return Error::other("Unknown Convex call kind.");
}

// The message of a failed function; nothing for a returned value.
std::optional<std::string_view> failure_message(const FunctionOutcome& outcome) {
  if (const auto* failed = std::get_if<Failed>(&outcome)) return failed->message;
  if (const auto* failed = std::get_if<FailedWithData>(&outcome)) return failed->message;
  return std::nullopt;
}

void log_failure(const Result<FunctionOutcome>& result, std::string_view endpoint,
                 std::uint64_t duration_ms) {
  // A client error and a failed function give different warnings; a returned value logs nothing.
  if (!result) {
    TESSARIN_WARN("Convex call failed.", {"endpoint", endpoint}, {"duration_ms", duration_ms},
                  {"error", diagnostics::error(result.error())});
    return;
  }
  if (const std::optional<std::string_view> message = failure_message(*result))
    TESSARIN_WARN("Convex function failed.", {"endpoint", endpoint}, {"duration_ms", duration_ms},
                  {"error", first_line(*message)}, {"error_name", "ConvexError"});
}

}  // namespace

Result<BackendValue::Object> convex_args(const json::Value& args) {
  if (!args.is_object())
    return Error::other("Convex function arguments must serialize to an object.");
  BackendValue::Object object;
  for (const auto& [key, value] : args.items()) {
    // The first argument that cannot be converted ends the whole conversion, with its key named in
    // the error.
    object.insert_or_assign(key, TRY(decode(value).with_context([&] {
                              return fmt::format(
                                  "Failed to convert argument {} into a Convex value.", key);
                            })));
  }
  return object;
}

Result<FunctionOutcome> execute(const BackendClient& client, CallKind kind, std::string_view path,
                                BackendValue::Object args) {
  // The caller stopped waiting for the work this call belongs to: nothing more goes out.
  const std::stop_token stop = runtime::current_stop_token();
  // Checked before the trace is added or anything is sent, so a caller that has already stopped
  // costs no request.
  if (stop.stop_requested()) return call_abandoned();
  // insert_or_assign makes the trace overwrite any argument already named trace.
  if (std::optional<std::string> trace = diagnostics::current_trace())
    args.insert_or_assign(std::string(kTraceKey), BackendValue(std::move(*trace)));
  const auto start = std::chrono::steady_clock::now();
  Result<FunctionOutcome> result = run(client, kind, path, std::move(args), stop);
  // The duration covers the whole run, including the wait for a query's first value.
  const std::uint64_t duration_ms = diagnostics::elapsed_ms(start);
  log_failure(result, fmt::format("convex:{}", path), duration_ms);
  return result;
}

Result<BackendValue> require_success(const FunctionOutcome& outcome, std::string_view path) {
  if (const auto* returned = std::get_if<Returned>(&outcome)) return returned->value;
  if (const auto* failed = std::get_if<Failed>(&outcome))
    return Error::other(fmt::format("Convex function {} failed: {}", path, failed->message));
  // An outcome that is neither Returned nor Failed is read as FailedWithData, and its data is
  // added to the message as compact JSON.
  const auto& failed = std::get<FailedWithData>(outcome);
  return Error::other(fmt::format("Convex function {} failed: {} (details: {})", path,
                                  failed.message, json::to_compact(encode(failed.data))));
}

std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  // Text without a line feed comes back whole.
  if (end == std::string_view::npos) return text;
  std::string_view line = text.substr(0, end);
  // One carriage return is dropped so that a CRLF line reads like an LF one: "boom\r\nmore" gives
  // "boom".
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace tessarin::convex
