#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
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

}  // namespace tessarin::desktop::commands::arguments
