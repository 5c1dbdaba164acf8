/*
 * Converts the sync protocol's messages to and from JSON. Server records are described by
 * json_record field tables that pair each member with its key. The two tagged variants,
 * ServerMessage and StateModification, are read by read_tagged: it finds the "type" member, looks
 * the name up in a table kept in the variant's order, and dispatches through a compile-time table
 * of readers, one per alternative. Client messages are built by hand in Writer. The outcome
 * overloads turn query results and call responses into FunctionOutcome, relying on the check made
 * while reading that a failed call's result is a string.
 */
#include "convex/messages.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tessarin::convex {

constexpr auto json_record(json::Tag<StateVersion>) {
  return json::record("StateVersion", json::field<&StateVersion::query_set>("querySet"),
                      json::field<&StateVersion::identity>("identity"),
                      json::field<&StateVersion::ts>("ts"));
}

constexpr auto json_record(json::Tag<QueryUpdated>) {
  return json::record("QueryUpdated", json::field<&QueryUpdated::query_id>("queryId"),
                      json::field<&QueryUpdated::value>("value"),
                      json::field<&QueryUpdated::log_lines>("logLines"),
                      json::field<&QueryUpdated::journal>("journal"));
}

constexpr auto json_record(json::Tag<QueryFailed>) {
  return json::record("QueryFailed", json::field<&QueryFailed::query_id>("queryId"),
                      json::field<&QueryFailed::error_message>("errorMessage"),
                      json::field<&QueryFailed::log_lines>("logLines"),
                      json::field<&QueryFailed::journal>("journal"),
                      json::field<&QueryFailed::error_data>("errorData"));
}

constexpr auto json_record(json::Tag<QueryRemoved>) {
  return json::record("QueryRemoved", json::field<&QueryRemoved::query_id>("queryId"));
}

// modifications holds the tagged StateModification variant, which is read and written through the
// Codec specialization further down.
constexpr auto json_record(json::Tag<Transition>) {
  return json::record("Transition", json::field<&Transition::start_version>("startVersion"),
                      json::field<&Transition::end_version>("endVersion"),
                      json::field<&Transition::modifications>("modifications"),
                      json::field<&Transition::client_clock_skew>("clientClockSkew"),
                      json::field<&Transition::server_ts>("serverTs"));
}

constexpr auto json_record(json::Tag<MutationResponse>) {
  return json::record("MutationResponse", json::field<&MutationResponse::request_id>("requestId"),
                      json::field<&MutationResponse::success>("success"),
                      json::field<&MutationResponse::result>("result"),
                      json::field<&MutationResponse::ts>("ts"),
                      json::field<&MutationResponse::log_lines>("logLines"),
                      json::field<&MutationResponse::error_data>("errorData"));
}

constexpr auto json_record(json::Tag<ActionResponse>) {
  return json::record("ActionResponse", json::field<&ActionResponse::request_id>("requestId"),
                      json::field<&ActionResponse::success>("success"),
                      json::field<&ActionResponse::result>("result"),
                      json::field<&ActionResponse::log_lines>("logLines"),
                      json::field<&ActionResponse::error_data>("errorData"));
}

constexpr auto json_record(json::Tag<AuthError>) {
  return json::record("AuthError", json::field<&AuthError::error>("error"),
                      json::field<&AuthError::base_version>("baseVersion"),
                      json::field<&AuthError::auth_update_attempted>("authUpdateAttempted"));
}

constexpr auto json_record(json::Tag<FatalError>) {
  return json::record("FatalError", json::field<&FatalError::error>("error"));
}

constexpr auto json_record(json::Tag<TransitionChunk>) {
  return json::record("TransitionChunk", json::field<&TransitionChunk::chunk>("chunk"),
                      json::field<&TransitionChunk::part_number>("partNumber"),
                      json::field<&TransitionChunk::total_parts>("totalParts"),
                      json::field<&TransitionChunk::transition_id>("transitionId"));
}

// Ping carries nothing but its type, so its table lists no fields.
constexpr auto json_record(json::Tag<Ping>) {
  return json::record("Ping");
}

namespace {

// The "type" of each alternative, in the variants' order.
constexpr std::array<std::string_view, std::variant_size_v<StateModification>>
    kStateModificationTypes = {"QueryUpdated", "QueryFailed", "QueryRemoved"};
// Must stay in the same order as ServerMessage's alternatives: read_tagged turns the position of
// the matched name into the variant index, so swapping two names here would read one message as
// another record.
constexpr std::array<std::string_view, std::variant_size_v<ServerMessage>> kServerMessageTypes = {
    "Transition",
    "TransitionChunk",
    "MutationResponse",
    "ActionResponse",
    "AuthError",
    "FatalError",
    "Ping"};

// A failed call's `result` is its error message; anything else leaves the message unreadable.
template <class Record>
Result<void> check(const Record& record) {
  // Only the two call responses have a success flag; for every other record the branch is dropped
  // at compile time and the check passes.
  if constexpr (std::is_same_v<Record, MutationResponse> ||
                std::is_same_v<Record, ActionResponse>) {
    // A successful call may return any value. A failed one must hold a string so that
    // response_outcome can later take it with std::get without throwing.
    if (!record.success && !std::holds_alternative<std::string>(record.result.data()))
      return Error(ErrorKind::Json,
                   "the `result` of a failed call must be its error message, a string");
  }
  return {};
}

template <class Variant, class Record>
Result<Variant> read_alternative(const json::Value& object) {
  // A record that fails to read or fails the check comes back as that error, so a variant is built
  // only from a checked record.
  Record record = TRY(json::read<Record>(object));
  TRY(check(record));
  return Variant(std::move(record));
}

template <class Variant, std::size_t... Index>
Result<Variant> read_alternative_at(std::size_t index, const json::Value& object,
                                    std::index_sequence<Index...>) {
  using Reader = Result<Variant> (*)(const json::Value&);
  // One reader per alternative, in the variant's order, so entry i reads alternative i. The index
  // is always in range because it comes from a types table whose size is the variant's size.
  static constexpr Reader kReaders[] = {
      &read_alternative<Variant, std::variant_alternative_t<Index, Variant>>...};
  return kReaders[index](object);
}

// Reads the alternative that the object's "type" names; `types` lists them in the variant's
// order. The alternative's own record ignores the "type" member.
template <class Variant>
Result<Variant> read_tagged(const json::Value& value,
                            std::span<const std::string_view, std::variant_size_v<Variant>> types,
                            std::string_view expected) {
  if (!value.is_object()) return json::invalid_type(value, expected);
  const json::Value* type = nullptr;
  // Every member is scanned instead of stopping at the first "type", so an object with two "type"
  // members is refused as a duplicate field.
  for (const auto& [key, member] : value.get_ref<const json::Object&>()) {
    if (key != "type") continue;
    if (type) return json::duplicate_field(key);
    type = &member;
  }
  if (!type) return json::missing_field("type");
  if (!type->is_string()) return json::invalid_type(*type, "a string");
  const std::string& name = type->get_ref<const std::string&>();
  // Example: "Ping" sits at position 6 of kServerMessageTypes, so entry 6 of the reader table
  // reads the Ping record.
  const auto found = std::ranges::find(types, name);
  // The error for an unknown name lists every accepted name.
  if (found == types.end()) return json::unknown_variant(name, types);
  return read_alternative_at<Variant>(static_cast<std::size_t>(found - types.begin()), value,
                                      std::make_index_sequence<std::variant_size_v<Variant>>());
}

}  // namespace
}  // namespace tessarin::convex

namespace tessarin::json {

// Lets records hold the tagged variant. Reading goes through read_tagged; writing puts "type"
// first and then the record's own members.
template <>
struct Codec<convex::StateModification> {
  static Result<convex::StateModification> read(const Value& value) {
    return convex::read_tagged<convex::StateModification>(value, convex::kStateModificationTypes,
                                                          "a state modification");
  }
  // A field table needs both directions: the type, then the record's members.
  static Value write(const convex::StateModification& modification) {
    // index() picks the name from the table kept in the variant's order; for example, a
    // QueryRemoved gets "QueryRemoved".
    Value object = {{"type", convex::kStateModificationTypes[modification.index()]}};
    Value fields = std::visit([](const auto& record) { return json::write(record); }, modification);
    // The record's members follow "type" in the order json::write produced them.
    for (auto& member : fields.get_ref<Object&>()) object.push_back(std::move(member));
    return object;
  }
};

// A timestamp travels as a Base64 string; decode_timestamp checks its length and its range.
Result<convex::Timestamp> Codec<convex::Timestamp>::read(const Value& value) {
  if (!value.is_string()) return invalid_type(value, "a timestamp string");
  return convex::decode_timestamp(value.get_ref<const std::string&>());
}

}  // namespace tessarin::json

namespace tessarin::convex {
namespace {

// Arguments are sent as an array with one element, the encoded object, for queries and calls
// alike.
json::Value args_array(const BackendValue::Object& args) {
  json::Value array = json::Value::array();
  array.push_back(encode(args));
  return array;
}

json::Value write_call(std::string_view type, const FunctionCall& call) {
  return {{"args", args_array(call.args)},
          {"type", type},
          {"requestId", call.request_id},
          {"udfPath", call.udf_path}};
}

// json::Object is a sequence of pairs that keeps insertion order, so the order of each initializer
// list below is the order of members on the wire.
struct Writer {
  json::Value operator()(const Connect& connect) const {
    json::Value message = {{"type", "Connect"},
                           {"sessionId", connect.session_id},
                           {"connectionCount", connect.connection_count},
                           {"lastCloseReason", connect.last_close_reason}};
    // While nothing has been observed, maxObservedTimestamp is left out rather than written as
    // null; clientTs is assigned afterwards so that it stays the last member either way.
    if (connect.max_observed_timestamp)
      message["maxObservedTimestamp"] = encode_timestamp(*connect.max_observed_timestamp);
    message["clientTs"] = connect.client_ts;
    return message;
  }
  json::Value operator()(const AddQuery& add) const {
    return {{"args", args_array(add.args)},
            {"type", "Add"},
            {"queryId", add.query_id},
            {"udfPath", add.udf_path}};
  }
  json::Value operator()(const RemoveQuery& remove) const {
    return {{"type", "Remove"}, {"queryId", remove.query_id}};
  }
  json::Value operator()(const ModifyQuerySet& modify) const {
    json::Value modifications = json::Value::array();
    // Each modification is an AddQuery or a RemoveQuery; visiting with this same Writer reuses
    // their overloads, which write "Add" and "Remove".
    for (const QuerySetModification& modification : modify.modifications)
      modifications.push_back(std::visit(*this, modification));
    return {{"modifications", std::move(modifications)},
            {"type", "ModifyQuerySet"},
            {"baseVersion", modify.base_version},
            {"newVersion", modify.new_version}};
  }
  json::Value operator()(const Mutation& mutation) const {
    return write_call("Mutation", mutation.call);
  }
  json::Value operator()(const Action& action) const { return write_call("Action", action.call); }
  // tokenType is always "User", because this message carries only a user's access token.
  json::Value operator()(const Authenticate& authenticate) const {
    return {{"type", "Authenticate"},
            {"baseVersion", authenticate.base_version},
            {"tokenType", "User"},
            {"value", authenticate.token}};
  }
  json::Value operator()(const Event& event) const {
    return {{"type", "Event"}, {"eventType", event.event_type}, {"event", event.event}};
  }
};

// Present error data selects FailedWithData; without it, a plain Failed carries just the message.
FunctionOutcome failed(std::string message, std::optional<BackendValue> data) {
  if (data) return FailedWithData{std::move(message), std::move(*data)};
  return Failed{std::move(message)};
}

template <class Response>
FunctionOutcome response_outcome(Response&& response) {
  // A success moves out the whole result. A failure moves the string out of the result, which the
  // read-time check guarantees is there.
  if (response.success) return Returned{std::move(response.result)};
  // Reading made sure that a failure's result is its message.
  return failed(std::get<std::string>(std::move(response.result.data())),
                std::move(response.error_data));
}

}  // namespace

std::string write_client_message(const ClientMessage& message) {
  return json::to_compact(std::visit(Writer{}, message));
}

Result<ServerMessage> read_server_message(const json::Value& message) {
  return read_tagged<ServerMessage>(message, kServerMessageTypes, "a server message");
}

// A query update is always a return; a query failure becomes Failed or FailedWithData depending on
// whether errorData came with it.
FunctionOutcome outcome(QueryUpdated update) {
  return Returned{std::move(update.value)};
}

FunctionOutcome outcome(QueryFailed failure) {
  return failed(std::move(failure.error_message), std::move(failure.error_data));
}

FunctionOutcome outcome(MutationResponse response) {
  return response_outcome(std::move(response));
}

FunctionOutcome outcome(ActionResponse response) {
  return response_outcome(std::move(response));
}

}  // namespace tessarin::convex
