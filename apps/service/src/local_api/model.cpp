#include "local_api/model.hpp"

#include <array>

namespace tessarin::local_api::model {
namespace {

// In the order of the request kinds.
constexpr auto kCommands =
    json::names("probe", "status", "shutdown", "applyPolicy", "agents", "activity", "mcp",
                "mcpTools", "reportAgents", "hostedPings", "hostedPingFailed");
static_assert(kCommands.size() == std::variant_size_v<LocalRequest>);

constexpr std::string_view kTag = "status";
constexpr auto kStatuses = json::names("ok", "error");

Result<std::size_t> read_tag(const json::Value& tag) {
  if (!tag.is_string()) return json::invalid_type(tag, "variant identifier");
  const std::string& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kStatuses.size(); ++i)
    if (kStatuses[i] == name) return i;
  return json::unknown_variant(name, kStatuses);
}

// `fields` holds the variant's own values: the whole object (the tag among them is a key
// the variant does not know) or the array after the tag.
Result<LocalReply> read_variant(std::size_t index, const json::Value& fields) {
  if (index == 0) return LocalReply{TRY(json::read<LocalReply::Ok>(fields))};
  return LocalReply{TRY(json::read<LocalReply::Error>(fields))};
}

Result<LocalReply> read_object(const json::Value& object) {
  const json::Value* tag = nullptr;
  for (const auto& [key, member] : object.get_ref<const json::Object&>()) {
    if (key != kTag) continue;
    if (tag != nullptr) return json::duplicate_field(kTag);
    tag = &member;
  }
  if (tag == nullptr) return json::missing_field(kTag);
  return read_variant(TRY(read_tag(*tag)), object);
}

Result<LocalReply> read_array(const json::Value& array) {
  const json::Array& items = array.get_ref<const json::Array&>();
  if (items.empty()) return json::missing_field(kTag);
  const std::size_t index = TRY(read_tag(items.front()));
  return read_variant(index, json::Value(json::Array(items.begin() + 1, items.end())));
}

}  // namespace

std::string_view command(const LocalRequest& request) {
  return kCommands[request.index()];
}

json::Value write_request(const LocalRequest& request) {
  json::Value object = json::Value::object();
  json::Object& members = object.get_ref<json::Object&>();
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

Result<local_api::model::LocalReply> Codec<local_api::model::LocalReply>::read(const Value& value) {
  if (value.is_object()) return local_api::model::read_object(value);
  if (value.is_array()) return local_api::model::read_array(value);
  return invalid_type(value, "internally tagged enum LocalReply");
}

}  // namespace tessarin::json
