#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

// The command that the agent tools' `tessarin` MCP entry runs.
namespace tessarin::setup::mcp_command {

// Whether the file stem of `command` (its last component without the last extension) is
// exactly `tessarin`.
[[nodiscard]] bool names_tessarin(std::string_view command);

[[nodiscard]] Result<std::filesystem::path> running_executable();

// Chosen once per install, the same for both tools: the recorded tool path, else the running
// executable when it is called `tessarin`, else the bare word, which the agent tool looks
// up on its own search path. Paths become text with ill-formed UTF-8 replaced.
[[nodiscard]] Result<std::string> command_text(
    const std::filesystem::path& home,
    const std::function<Result<std::filesystem::path>()>& locate_executable = running_executable);

}  // namespace tessarin::setup::mcp_command
