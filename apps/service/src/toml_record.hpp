#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "error.hpp"
#include "json.hpp"

namespace tessarin::toml_record {

// The document's tree. A syntax error (a repeated key among them) is reported with its line
// and column.
[[nodiscard]] Result<toml::table> parse_table(std::string_view text);

// A TOML document as a JSON object, members in document order, so that a record is read
// with its JSON field table (`json::read<T>`). A date or time becomes the object
// {"$__toml_private_datetime": text}, which no string or number field accepts. A repeated
// key is a TOML syntax error here, reported with its line and column.
[[nodiscard]] Result<json::Value> parse(std::string_view text);

// A TOML document read as the record `T` through its JSON field table; a bad value names
// its key.
template <json::Described T>
[[nodiscard]] Result<T> read(std::string_view text) {
  const json::Value document = TRY(parse(text));
  return json::read_naming_keys<T>(document);
}

// A TOML basic string for `text`, which must be UTF-8.
[[nodiscard]] std::string string_value(std::string_view text);
// A TOML basic string for text of unknown origin; text that is not UTF-8 cannot be written.
[[nodiscard]] Result<std::string> utf8_string_value(std::string_view text);
// A path as a TOML basic string; a path that is not UTF-8 cannot be written.
[[nodiscard]] Result<std::string> path_value(const std::filesystem::path& path);
[[nodiscard]] std::string_view bool_value(bool value);

}  // namespace tessarin::toml_record
