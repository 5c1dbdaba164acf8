/*
 * Turns each client text frame into the fake backend's reply frames. `Connection::answer` parses
 * the frame and `dispatch` routes it by "type" to the handler for query sets, calls or
 * authentication. A parse error or any `Violation` becomes a single FatalError. Each connection
 * keeps its own query-set version, identity version and timestamp, and only `transition_to` moves
 * them. `Script` holds the replies keyed by canonical path under a mutex. When a path gets a new
 * reply, `refresh` re-answers that path's subscribed queries and held calls.
 */
#include "support/fake_backend_protocol.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "support/base64.hpp"

namespace tessarin::test::fake_backend {
namespace {

// A client message that breaks the protocol; answered with a FatalError.
class Violation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The backend's timestamp form: its 8 little-endian bytes in Base64.
std::string encode_timestamp(std::uint64_t ts) {
  std::array<char, 8> bytes{};
  // Byte i takes bits 8i to 8i+7, so the lowest byte comes first: ts = 1 gives bytes 01 00 00 00
  // 00 00 00 00.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(ts >> (8 * i));
  return base64(std::string_view(bytes.data(), bytes.size()));
}

// A missing field is a protocol violation, not a nlohmann exception, so the FatalError names the
// field.
const Json& member(const Json& message, const char* key) {
  const auto found = message.find(key);
  if (found == message.end()) throw Violation(std::string("missing field `") + key + "`");
  return *found;
}

// Clients write these counters as integers, some also as whole floating-point numbers.
std::uint32_t u32_member(const Json& message, const char* key) {
  const Json& value = member(message, key);
  // 4294967295 is exactly representable as a double, so comparing either integers or floats
  // against it is exact.
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // nlohmann stores non-negative integers as unsigned, so a negative integer such as -1 fails here
  // and falls through to the throw.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= kMax)
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // This accepts 7.0 and rejects 7.5, -1.0 and values above the 32-bit range; NaN fails every
    // comparison and is rejected too.
    if (number >= 0 && number <= kMax && std::trunc(number) == number)
      return static_cast<std::uint32_t>(number);
  }
  throw Violation(std::string("field `") + key + "` is no unsigned 32-bit number: " + value.dump());
}

const Json& array_member(const Json& message, const char* key) {
  const Json& value = member(message, key);
  if (!value.is_array()) throw Violation(std::string("field `") + key + "` is no array");
  return value;
}

std::string string_member(const Json& message, const char* key) {
  const Json& value = member(message, key);
  if (!value.is_string()) throw Violation(std::string("field `") + key + "` is no string");
  return value.get<std::string>();
}

// Versioned messages build on the connection's current version of what they change.
void expect_base_version(const Json& message, std::uint32_t current) {
  // The base version must equal `current` exactly; a client one step ahead or behind gets a
  // FatalError.
  const std::uint32_t base = u32_member(message, "baseVersion");
  if (base != current)
    throw Violation(string_member(message, "type") + " base version " + std::to_string(base) +
                    " doesn't match the current version " + std::to_string(current));
}

// The error may quote the client's bytes, which need not be UTF-8.
std::string fatal_error(std::string_view error) {
  // The replace handler substitutes invalid UTF-8 sequences, so dumping a message that quotes the
  // client's bytes cannot throw.
  return Json{{"type", "FatalError"}, {"error", error}}.dump(-1, ' ', false,
                                                             Json::error_handler_t::replace);
}

Json state_version(std::uint32_t query_set, std::uint32_t identity, std::uint64_t ts) {
  return Json{{"querySet", query_set}, {"identity", identity}, {"ts", encode_timestamp(ts)}};
}

Json query_outcome(std::uint32_t query_id, const Reply& reply) {
  // A successful reply becomes QueryUpdated carrying the value; a failure becomes QueryFailed
  // carrying the message.
  if (reply.success)
    return Json{{"type", "QueryUpdated"},
                {"queryId", query_id},
                {"value", reply.value},
                {"logLines", Json::array()},
                {"journal", nullptr}};
  Json outcome = {{"type", "QueryFailed"},
                  {"queryId", query_id},
                  {"errorMessage", reply.error_message},
                  {"logLines", Json::array()},
                  {"journal", nullptr}};
  // errorData is added only when the reply carries it.
  if (reply.error_data) outcome["errorData"] = *reply.error_data;
  return outcome;
}

// A MutationResponse or ActionResponse; `ts` only for a mutation that succeeded.
std::string function_response(std::string_view type, std::uint32_t request_id, const Reply& reply,
                              std::optional<std::uint64_t> ts = {}) {
  // On success "result" holds the value; on failure it holds the error message as a JSON string.
  Json response = {{"type", type},
                   {"requestId", request_id},
                   {"success", reply.success},
                   {"result", reply.success ? reply.value : Json(reply.error_message)}};
  if (ts) response["ts"] = encode_timestamp(*ts);
  response["logLines"] = Json::array();
  // errorData is attached only to failures, even if a successful reply happened to carry it.
  if (!reply.success && reply.error_data) response["errorData"] = *reply.error_data;
  return response.dump();
}

std::optional<std::string> take_front(std::deque<std::string>& queue) {
  if (queue.empty()) return std::nullopt;
  std::string front = std::move(queue.front());
  queue.pop_front();
  return front;
}

}  // namespace

// The path is split at its last colon, and a ".js" suffix is dropped from the module part. For
// example, "messages.js:list" becomes "messages:list", and "messages" (no colon, so the whole path
// is the module) becomes "messages:default".
std::string canonical_path(std::string_view path) {
  const auto colon = path.rfind(':');
  std::string_view module = path.substr(0, colon);
  const std::string_view function =
      colon == std::string_view::npos ? std::string_view("default") : path.substr(colon + 1);
  if (module.ends_with(".js")) module.remove_suffix(3);
  return std::string(module) + ":" + std::string(function);
}

void Script::set(std::string_view path, Reply reply) {
  std::lock_guard lock(mutex_);
  // A later `set` for the same canonical path replaces the earlier reply.
  replies_.insert_or_assign(canonical_path(path), std::move(reply));
}

void Script::queue(std::string_view path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // `operator[]` creates an empty deque on first use, so repeated `queue` calls append after
  // replies still pending.
  std::deque<Reply>& queued = queued_[canonical_path(path)];
  for (Reply& reply : replies) queued.push_back(std::move(reply));
}

// Queued replies are consumed first, one per call, then the standing reply is used. With neither,
// the result is a failure worded like the backend's unknown-function error.
Reply Script::reply_for(std::string_view path) {
  std::lock_guard lock(mutex_);
  const std::string canonical = canonical_path(path);
  if (const auto queued = queued_.find(canonical);
      queued != queued_.end() && !queued->second.empty()) {
    Reply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  if (const auto found = replies_.find(canonical); found != replies_.end())
    return found->second;
  return Reply{false, nullptr, "Could not find public function for '" + std::string(path) + "'",
               std::nullopt};
}

void Script::reject_next_authentication(std::string error) {
  std::lock_guard lock(mutex_);
  authentication_rejections_.push_back(std::move(error));
}

// Each rejection answers exactly one Authenticate, in the order the rejections were added.
std::optional<std::string> Script::take_authentication_rejection() {
  std::lock_guard lock(mutex_);
  return take_front(authentication_rejections_);
}

void Script::answer_next_connects(std::vector<std::string> texts) {
  std::lock_guard lock(mutex_);
  for (std::string& text : texts) connect_answers_.push_back(std::move(text));
}

std::optional<std::string> Script::take_connect_answer() {
  std::lock_guard lock(mutex_);
  return take_front(connect_answers_);
}

// When "type" is missing or is not a string, `answer.type` stays empty and the only message is the
// FatalError.
Answer Connection::answer(std::string_view frame) {
  Answer answer;
  try {
    const Json message = Json::parse(frame);
    answer.type = string_member(message, "type");
    answer.messages = dispatch(answer.type, message);
  } catch (const std::exception& error) {
    // nlohmann's parse and type errors as well as our own.
    answer.messages = {fatal_error(std::string("Invalid client message: ") + error.what())};
  }
  return answer;
}

// Each matching query calls `reply_for` on its own, so replies queued by `script_in_turn` are
// consumed one per query here. The Transition keeps the current query-set and identity versions
// and only advances the timestamp.
std::vector<std::string> Connection::refresh(std::string_view canonical) {
  std::vector<std::string> messages;
  Json modifications = Json::array();
  for (const auto& [query_id, path] : queries_) {
    if (canonical_path(path) != canonical) continue;
    if (const Reply reply = script_.reply_for(path); reply.answered)
      modifications.push_back(query_outcome(query_id, reply));
  }
  if (!modifications.empty())
    messages.push_back(transition(std::move(modifications), query_set_, identity_));
  // `erase` returns the following element, so the loop advances without skipping or invalidating
  // anything.
  for (auto held = held_calls_.begin(); held != held_calls_.end();) {
    std::optional<Reply> reply;
    if (canonical_path(held->second.path) == canonical) reply = script_.reply_for(held->second.path);
    if (!reply || !reply->answered) {
      ++held;
      continue;
    }
    for (std::string& message : respond(held->second.type, held->first, *reply))
      messages.push_back(std::move(message));
    held = held_calls_.erase(held);
  }
  return messages;
}

std::vector<std::string> Connection::dispatch(const std::string& type, const Json& message) {
  if (type == "Connect") {
    // A scripted Connect answer is consumed by whichever connection's Connect arrives first.
    if (auto text = script_.take_connect_answer()) return {std::move(*text)};
    return {};
  }
  if (type == "Event") return {};
  if (type == "ModifyQuerySet") return modify_query_set(message);
  if (type == "Mutation" || type == "Action") return call(type, message);
  if (type == "Authenticate") return authenticate(message);
  throw Violation("unknown message type " + Json(type).dump());
}

std::vector<std::string> Connection::modify_query_set(const Json& message) {
  // Only the base version is checked; "newVersion" is adopted as sent, without requiring it to be
  // base + 1.
  expect_base_version(message, query_set_);
  const std::uint32_t next = u32_member(message, "newVersion");
  Json modifications = Json::array();
  for (const Json& change : array_member(message, "modifications")) {
    const std::string kind = string_member(change, "type");
    const std::uint32_t query_id = u32_member(change, "queryId");
    if (kind == "Add") {
      const std::string path = string_member(change, "udfPath");
      // An unanswered reply registers the query but leaves its outcome out until `refresh`
      // supplies one.
      if (const Reply reply = script_.reply_for(path); reply.answered)
        modifications.push_back(query_outcome(query_id, reply));
      // Re-adding an existing query id replaces its path.
      queries_.insert_or_assign(query_id, path);
    } else if (kind == "Remove") {
      // Removing an id that was never added still reports QueryRemoved.
      queries_.erase(query_id);
      modifications.push_back(Json{{"type", "QueryRemoved"}, {"queryId", query_id}});
    } else {
      throw Violation("unknown query set modification " + Json(kind).dump());
    }
  }
  // A Transition is sent even when no outcome was produced, because the query-set version must
  // still advance to `next`.
  return {transition(std::move(modifications), next, identity_)};
}

std::vector<std::string> Connection::call(const std::string& type, const Json& message) {
  const std::uint32_t request_id = u32_member(message, "requestId");
  std::string path = string_member(message, "udfPath");
  const Reply reply = script_.reply_for(path);
  // A held call waits for `refresh`; a second call with the same request id replaces the first.
  if (!reply.answered) {
    held_calls_.insert_or_assign(request_id, HeldCall{type, std::move(path)});
    return {};
  }
  return respond(type, request_id, reply);
}

std::vector<std::string> Connection::respond(const std::string& type, std::uint32_t request_id,
                                             const Reply& reply) {
  if (type == "Action") return {function_response("ActionResponse", request_id, reply)};
  if (!reply.success) return {function_response("MutationResponse", request_id, reply)};
  // A client hands the result over once a Transition has reached the mutation's timestamp.
  const std::uint64_t ts = script_.next_timestamp();
  return {function_response("MutationResponse", request_id, reply, ts),
          transition_to(ts, Json::array(), query_set_, identity_)};
}

std::vector<std::string> Connection::authenticate(const Json& message) {
  expect_base_version(message, identity_);
  // A rejection leaves `identity_` unchanged, so the client's next Authenticate keeps the same
  // base version.
  if (auto error = script_.take_authentication_rejection())
    return {Json{
        {"type", "AuthError"},
        {"error", std::move(*error)},
        {"baseVersion", identity_},
        {"authUpdateAttempted",
         true}}.dump()};
  // A successful Authenticate raises the identity version by one and sends no query changes.
  return {transition(Json::array(), query_set_, identity_ + 1)};
}

std::string Connection::transition(Json modifications, std::uint32_t query_set,
                                   std::uint32_t identity) {
  // Each Transition draws a fresh timestamp from the shared script.
  return transition_to(script_.next_timestamp(), std::move(modifications), query_set, identity);
}

std::string Connection::transition_to(std::uint64_t ts, Json modifications, std::uint32_t query_set,
                                      std::uint32_t identity) {
  // startVersion is built from the members before they are overwritten below. Updating them first
  // would make start and end versions equal.
  Json message = {{"type", "Transition"},
                  {"startVersion", state_version(query_set_, identity_, ts_)},
                  {"endVersion", state_version(query_set, identity, ts)},
                  {"modifications", std::move(modifications)}};
  query_set_ = query_set;
  identity_ = identity;
  ts_ = ts;
  return message.dump();
}

}  // namespace tessarin::test::fake_backend
