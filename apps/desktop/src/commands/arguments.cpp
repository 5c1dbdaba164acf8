/*
 * Reads typed arguments from the page's JSON object and turns missing, null or mistyped values
 * into errors that name the command and key. present is the shared lookup and treats null like a
 * missing key. value, string, boolean and strings refuse when it finds nothing, while
 * optional_string returns none.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

namespace tessarin::desktop::commands::arguments {
namespace {

Error missing(std::string_view command, std::string_view key) {
  return Error::other(fmt::format("The command {} needs the argument {}.", command, key));
}

Error wrong_type(std::string_view command, std::string_view key, std::string_view expected,
                 const Json& found) {
  // type_name gives the JSON type actually found, so a number passed for a string reads "must be a
  // string, not" followed by that type.
  return Error::other(fmt::format("The argument {} of the command {} must be {}, not {}.", key,
                                  command, expected, found.type_name()));
}

// The value under `key`, or nothing when it is missing or null. The shell hands every
// command an object.
const Json* present(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  // Null counts as absent, so the page may send null for an argument it leaves out.
  if (found == arguments.end() || found->is_null()) return nullptr;
  return &*found;
}

}  // namespace

Result<const Json*> value(const Json& arguments, std::string_view command, std::string_view key) {
  const Json* found = present(arguments, key);
  if (found == nullptr) return missing(command, key);
  return found;
}

std::string invalid_record(std::string_view command, std::string_view key) {
  return fmt::format("The argument {} of the command {} is not valid.", key, command);
}

Result<std::string> string(const Json& arguments, std::string_view command, std::string_view key) {
  const Json* value = TRY(arguments::value(arguments, command, key));
  if (!value->is_string()) return wrong_type(command, key, "a string", *value);
  return value->get<std::string>();
}

Result<bool> boolean(const Json& arguments, std::string_view command, std::string_view key) {
  const Json* value = TRY(arguments::value(arguments, command, key));
  if (!value->is_boolean()) return wrong_type(command, key, "true or false", *value);
  return value->get<bool>();
}

Result<std::optional<std::string>> optional_string(const Json& arguments,
                                                   std::string_view command, std::string_view key) {
  const Json* value = present(arguments, key);
  // Missing and null both give an empty optional, not an error.
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(command, key, "a string or null", *value);
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::vector<std::string>> strings(const Json& arguments, std::string_view command,
                                         std::string_view key) {
  const Json* value = TRY(arguments::value(arguments, command, key));
  if (!value->is_array()) return wrong_type(command, key, "an array of strings", *value);
  std::vector<std::string> texts;
  // Reserves one slot per element; duplicates and empty strings are kept as given.
  texts.reserve(value->size());
  for (const Json& element : *value) {
    // One non-string element refuses the whole array. The message reports the type of the whole
    // value, not of the bad element.
    if (!element.is_string()) return wrong_type(command, key, "an array of strings", *value);
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace tessarin::desktop::commands::arguments
