/*
 * Converts local API requests and replies between their variant types and JSON by hand, since both
 * are tagged unions. A request is an object whose `command` string names the alternative by its
 * position in `kCommands`; that alternative's record is then read from the same object. A reply is
 * tagged by `status`, either as an object member or as an array's first element, and selects `Ok`
 * or `Error`. Writing puts the tag first.
 */
#include "local_api/model.hpp"

#include <array>

namespace tessarin::local_api::model {
namespace {

// In the order of the request kinds.
constexpr auto kCommands =
    json::names("probe", "status", "shutdown", "applyPolicy", "agents", "activity", "mcp",
                "mcpTools", "reportAgents", "hostedPings", "hostedPingFailed");
// Keeps the name table and the variant in step, since a name's index is the alternative it reads.
static_assert(kCommands.size() == std::variant_size_v<LocalRequest>);

constexpr std::string_view kTag = "status";
constexpr auto kStatuses = json::names("ok", "error");

constexpr std::string_view kCommandTag = "command";

template <std::size_t N>
Result<std::size_t> read_tag(const json::Value& tag, const std::array<std::string_view, N>& names) {
  // A number tag fails as an invalid type; a string not in `names`, such as "ASK", fails listing
  // the expected names.
  if (!tag.is_string()) return json::invalid_type(tag, "variant identifier");
  const std::string& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return json::unknown_variant(name, names);
}

// The one member named `key` of an object.
Result<const json::Value*> find_tag(const json::Value& object, std::string_view key) {
  const json::Value* tag = nullptr;
  // Walks every member rather than using `find`, because parsing keeps repeated keys and `find`
  // sees only the first.
  for (const auto& [name, member] : object.get_ref<const json::Object&>()) {
    if (name != key) continue;
    if (tag != nullptr) return json::duplicate_field(key);
    tag = &member;
  }
  if (tag == nullptr) return json::missing_field(key);
  return tag;
}

// The request kind at `index`, read from the object whose tag named it.
template <std::size_t... Index>
Result<LocalRequest> read_kind(std::size_t index, const json::Value& object,
                               std::index_sequence<Index...>) {
  // Kept only if no alternative matches, which `read_tag` rules out by returning an index within
  // the table.
  Result<LocalRequest> request = json::missing_field(kCommandTag);
  const auto read_if = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (index != I) return false;
    using Kind = std::variant_alternative_t<I, LocalRequest>;
    Result<Kind> kind = json::read<Kind>(object);
    request = kind ? Result<LocalRequest>(LocalRequest(std::in_place_index<I>, std::move(*kind)))
                   : Result<LocalRequest>(std::move(kind.error()));
    return true;
  };
  (read_if(std::integral_constant<std::size_t, Index>{}) || ...);
  return request;
}

// `fields` holds the variant's own values: the whole object (the tag among them is a key
// the variant does not know) or the array after the tag.
Result<LocalReply> read_variant(std::size_t index, const json::Value& fields) {
  // Index 0 is "ok" in `kStatuses`; the only other index, 1, is "error".
  if (index == 0) return LocalReply{TRY(json::read<LocalReply::Ok>(fields))};
  return LocalReply{TRY(json::read<LocalReply::Error>(fields))};
}

Result<LocalReply> read_object(const json::Value& object) {
  const json::Value* tag = TRY(find_tag(object, kTag));
  return read_variant(TRY(read_tag(*tag, kStatuses)), object);
}

Result<LocalReply> read_array(const json::Value& array) {
  const json::Array& items = array.get_ref<const json::Array&>();
  // An empty array has no tag and fails as the missing `status` field.
  if (items.empty()) return json::missing_field(kTag);
  const std::size_t index = TRY(read_tag(items.front(), kStatuses));
  // Drops the tag: ["error", "m"] is read as the record from ["m"].
  return read_variant(index, json::Value(json::Array(items.begin() + 1, items.end())));
}

}  // namespace

Result<LocalRequest> read_request(const json::Value& value) {
  if (!value.is_object()) return json::invalid_type(value, "internally tagged enum LocalRequest");
  const json::Value* tag = TRY(find_tag(value, kCommandTag));
  const std::size_t index = TRY(read_tag(*tag, kCommands));
  return read_kind(index, value, std::make_index_sequence<std::variant_size_v<LocalRequest>>{});
}

json::Value write_reply(const LocalReply& reply) {
  if (const auto* ok = std::get_if<LocalReply::Ok>(&reply.outcome))
    return {{std::string(kTag), "ok"}, {"data", ok->data}};
  return {{std::string(kTag), "error"},
          {"message", std::get<LocalReply::Error>(reply.outcome).message}};
}

std::string_view command(const LocalRequest& request) {
  return kCommands[request.index()];
}

json::Value write_request(const LocalRequest& request) {
  json::Value object = json::Value::object();
  json::Object& members = object.get_ref<json::Object&>();
  // The tag goes first, ahead of the kind's own members, which are moved over in their written
  // order.
  members.emplace_back("command", std::string(command(request)));
  std::visit(
      [&](const auto& kind) {
        json::Value own = json::write(kind);
        for (auto& member : own.get_ref<json::Object&>())
          members.emplace_back(member.first, std::move(member.second));
      },
      request);
  return object;
}

}  // namespace tessarin::local_api::model

namespace tessarin::json {

// Objects and arrays are the two reply forms; anything else, such as a string, is an invalid type.
Result<local_api::model::LocalReply> Codec<local_api::model::LocalReply>::read(const Value& value) {
  if (value.is_object()) return local_api::model::read_object(value);
  if (value.is_array()) return local_api::model::read_array(value);
  return invalid_type(value, "internally tagged enum LocalReply");
}

}  // namespace tessarin::json
