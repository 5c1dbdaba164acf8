#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "error.hpp"

// The skill file that tells an agent how to use the service's MCP tools and command-line tool.
namespace tessarin::setup::skills {

// The same text for both agent tools.
extern const std::string_view kSkillText;

// Writes the skill file into each agent's skill directory under `base`, Codex first, and
// gives the two paths. An existing file is overwritten; a file written before a failure stays.
[[nodiscard]] Result<std::vector<std::filesystem::path>> install(const std::filesystem::path& base);

}  // namespace tessarin::setup::skills
