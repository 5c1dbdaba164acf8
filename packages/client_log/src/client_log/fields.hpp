#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace tessarin::client_log::fields {

using Json = nlohmann::ordered_json;
// Field name to value in insertion order; assigning to an existing name keeps its place.
using Fields = Json::object_t;

// How many characters each text may keep in a line.
inline constexpr std::size_t kMessageLimit = 200;
inline constexpr std::size_t kSourceLimit = 400;
inline constexpr std::size_t kStringLimit = 400;
inline constexpr std::size_t kErrorNameLimit = 80;
inline constexpr std::size_t kErrorCodeLimit = 80;
inline constexpr std::size_t kErrorMessageLimit = 600;
inline constexpr std::size_t kStackLimit = 4000;
inline constexpr std::size_t kArrayLimit = 20;

// The field rule: the value the field keeps in the line, or nothing when it is dropped
// (null, a reserved or private-looking name, an object). "error" becomes the bounded
// object {name, message, stack?, code?}, arrays keep 20 primitive elements and a count of
// the rest, strings are redacted.
[[nodiscard]] std::optional<Json> sanitize(std::string_view name, Json value);

// Null, booleans and numbers pass; strings are redacted; objects and arrays are dropped.
[[nodiscard]] std::optional<Json> sanitize_primitive(Json value);

// An error and its causes as {name, message, stack}, to be logged as the field "error".
[[nodiscard]] Fields error_value(std::string_view name, const Error& error);

}  // namespace tessarin::client_log::fields
