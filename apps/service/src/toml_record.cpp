/*
 * Converts toml++ trees into this program's JSON values and writes TOML scalar text. parse() runs
 * parse_table() and converts the tree recursively through to_value(), putting each table's keys
 * back in source order by their positions. Dates and times become a one-member marker object
 * holding toml++'s text for them. parse_table() turns both toml++ parse errors and other
 * exceptions into Error results. The string writers escape quotes, backslashes and control bytes,
 * and the checked variants first reject text that is not valid UTF-8.
 */
#include "toml_record.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::toml_record {
namespace {

// Declared ahead because table_value and to_value call each other.
json::Value to_value(const toml::node& node);

json::Value table_value(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [key, node] : table) members.emplace_back(&key, &node);
  // toml++ keeps keys sorted; the document's order is the order of the key positions.
  std::ranges::stable_sort(members, [](const auto& a, const auto& b) {
    return a.first->source().begin < b.first->source().begin;
  });
  json::Value object = json::Value::object();
  for (const auto& [key, node] : members) object[std::string(key->str())] = to_value(*node);
  return object;
}

json::Value date_time_value(const toml::node& node) {
  std::ostringstream text;
  // visit() calls the lambda with the concrete node type. Only date, time and date-time nodes
  // reach this point, and each is written with toml++'s stream operator.
  node.visit([&](const auto& value) { text << value; });
  return json::Value::object({{"$__toml_private_datetime", text.str()}});
}

json::Value to_value(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return table_value(*node.as_table());
    case toml::node_type::array: {
      json::Value array = json::Value::array();
      for (const toml::node& item : *node.as_array()) array.push_back(to_value(item));
      return array;
    }
    case toml::node_type::string: return node.as_string()->get();
    case toml::node_type::integer: return node.as_integer()->get();
    case toml::node_type::floating_point: return node.as_floating_point()->get();
    case toml::node_type::boolean: return node.as_boolean()->get();
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return date_time_value(node);
    // A node of type none yields the default JSON value.
    case toml::node_type::none: break;
  }
  return json::Value();
}

}  // namespace

Result<toml::table> parse_table(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    // The error's start position supplies the line and column in the message.
    const toml::source_position& at = error.source().begin;
    return Error::other(
        fmt::format("{} at line {}, column {}", error.description(), at.line, at.column));
  } catch (const std::exception& error) {
    return Error::other(error.what());
  }
}

Result<json::Value> parse(std::string_view text) {
  const toml::table document = TRY(parse_table(text));
  return table_value(document);
}

std::string string_value(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control characters and DEL may not appear raw in a basic string.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> utf8_string_value(std::string_view text) {
  if (!is_valid_utf8(text)) return Error::other("text contains invalid UTF-8 characters");
  return string_value(text);
}

Result<std::string> path_value(const std::filesystem::path& path) {
  // native() is checked as raw bytes and written with the same escaping as any string.
  if (!is_valid_utf8(path.native())) return Error::other("path contains invalid UTF-8 characters");
  return string_value(path.native());
}

std::string_view bool_value(bool value) {
  return value ? "true" : "false";
}

}  // namespace tessarin::toml_record
