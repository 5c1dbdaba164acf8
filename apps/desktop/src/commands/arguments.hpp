#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "shell/invoke.hpp"

// The page's arguments, read by key with their types checked before any command code runs.
// A failure is the shell's refusal of the call; its chain is the text the page receives.
namespace tessarin::desktop::commands::arguments {

using shell::Json;

// A JSON string; missing or null refuses.
[[nodiscard]] Result<std::string> string(const Json& arguments, std::string_view command,
                                         std::string_view key);
// JSON true or false; missing or null refuses.
[[nodiscard]] Result<bool> boolean(const Json& arguments, std::string_view command,
                                   std::string_view key);
// A JSON string, or none when the key is missing or null.
[[nodiscard]] Result<std::optional<std::string>> optional_string(const Json& arguments,
                                                                 std::string_view command,
                                                                 std::string_view key);
// A JSON array whose every element is a string; missing or null refuses.
[[nodiscard]] Result<std::vector<std::string>> strings(const Json& arguments,
                                                       std::string_view command,
                                                       std::string_view key);

// The JSON value under `key`; missing or null refuses.
[[nodiscard]] Result<const Json*> value(const Json& arguments, std::string_view command,
                                        std::string_view key);
// The sentence over the reader's message when a record is refused.
[[nodiscard]] std::string invalid_record(std::string_view command, std::string_view key);

// A record read strictly by its field table (`json::read`): a repeated key, and whatever
// else the table refuses, refuses the call.
template <class T>
[[nodiscard]] Result<T> record(const Json& arguments, std::string_view command,
                               std::string_view key) {
  const Json* found = TRY(value(arguments, command, key));
  return json::read<T>(*found).with_context([&] { return invalid_record(command, key); });
}

}  // namespace tessarin::desktop::commands::arguments
