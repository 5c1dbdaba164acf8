#include "client_log/fields.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client_log/redaction.hpp"
#include "json.hpp"

namespace tessarin::client_log::fields {
namespace {

using redaction::redact;

constexpr std::array<std::string_view, 7> kReservedNames = {"t",      "level",   "msg",    "scope",
                                                            "source", "version", "session"};
// Levels of an error's cause chain that its stack shows.
constexpr std::size_t kStackDepth = 5;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> level_text(const Json& level) {
  if (const std::string* stack = string_member(level, "stack")) return *stack;
  if (const std::string* message = string_member(level, "message")) {
    const std::string* name = string_member(level, "name");
    return fmt::format("{}: {}", name != nullptr ? *name : "Error", *message);
  }
  if (level.is_string()) return level.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> stack_text(const Json& error) {
  std::vector<std::string> texts;
  const Json* level = &error;
  for (std::size_t depth = 0; depth < kStackDepth && level != nullptr; ++depth) {
    if (std::optional<std::string> text = level_text(*level))
      texts.push_back(depth == 0 ? std::move(*text) : "Caused by: " + *text);
    level = member(*level, "cause");
  }
  if (texts.empty()) return std::nullopt;
  return redact(fmt::format("{}", fmt::join(texts, "\n")), kStackLimit);
}

Json error_from_object(const Json& error) {
  const std::string* name = string_member(error, "name");
  const std::string* message = string_member(error, "message");
  Json object = Json::object();
  object["name"] = redact(name != nullptr && !name->empty() ? *name : "Error", kErrorNameLimit);
  object["message"] = redact(message != nullptr ? *message : "", kErrorMessageLimit);
  if (std::optional<std::string> stack = stack_text(error)) object["stack"] = std::move(*stack);
  if (const Json* code = member(error, "code")) {
    if (code->is_number())
      object["code"] = *code;
    else if (code->is_string())
      object["code"] = redact(code->get_ref<const std::string&>(), kErrorCodeLimit);
  }
  return object;
}

Json error_from_text(std::string_view message) {
  Json object = Json::object();
  object["name"] = "Error";
  object["message"] = redact(message, kErrorMessageLimit);
  return object;
}

Json error_object(const Json& value) {
  if (value.is_object()) return error_from_object(value);
  if (value.is_string()) return error_from_text(value.get_ref<const std::string&>());
  return error_from_text(json::to_compact(value));
}

Json sanitize_array(Json array) {
  Json kept = Json::array();
  const std::size_t length = array.size();
  for (std::size_t i = 0; i < std::min(length, kArrayLimit); ++i)
    if (std::optional<Json> element = sanitize_primitive(std::move(array[i])))
      kept.push_back(std::move(*element));
  if (length > kArrayLimit) kept.push_back(fmt::format("+{} items", length - kArrayLimit));
  return kept;
}

// The line's own keys, which no field may take.
bool is_reserved(std::string_view name) {
  return std::find(kReservedNames.begin(), kReservedNames.end(), name) != kReservedNames.end();
}

}  // namespace

std::optional<Json> sanitize(std::string_view name, Json value) {
  if (value.is_null() || is_reserved(name) || redaction::is_private_key(name)) return std::nullopt;
  if (name == "error") return error_object(value);
  if (value.is_array()) return sanitize_array(std::move(value));
  return sanitize_primitive(std::move(value));
}

std::optional<Json> sanitize_primitive(Json value) {
  if (value.is_string()) return redact(value.get_ref<const std::string&>(), kStringLimit);
  if (value.is_structured() || value.is_binary()) return std::nullopt;
  return value;
}

Fields error_value(std::string_view name, const Error& error) {
  std::string stack = fmt::format("{}: {}", name, error.message());
  for (auto cause = error.links().begin() + 1; cause != error.links().end(); ++cause)
    stack += fmt::format("\nCaused by: {}", cause->message);
  Fields value;
  value["name"] = name;
  value["message"] = error.message();
  value["stack"] = std::move(stack);
  return value;
}

}  // namespace tessarin::client_log::fields
