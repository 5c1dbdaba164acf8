#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "json.hpp"

// Where the two agent tools keep their files, and the two scopes of a setup.
namespace tessarin::setup::layout {

enum class ConfigFormat { Toml, Json };

// `User`: the base directory is the home directory; `Project`: a project directory.
enum class Scope { User, Project };

constexpr auto json_enum(json::Tag<Scope>) {
  return json::names("user", "project");
}

// One agent tool. The configuration paths and `skill_dir` are relative to the scope's base
// directory, the markers to the home directory.
struct Agent {
  std::string_view id;
  std::string_view name;
  std::string_view user_config_path;
  std::string_view project_config_path;
  std::string_view skill_dir;
  // Files whose existence tells that the tool is used on this machine.
  std::array<std::string_view, 3> detection_markers;
  ConfigFormat config_format;

  [[nodiscard]] std::filesystem::path config_path(Scope scope,
                                                  const std::filesystem::path& base) const;
  [[nodiscard]] std::filesystem::path skill_file(const std::filesystem::path& base) const;
};

// Always visited in this order, Codex first.
inline constexpr std::array<Agent, 2> kAgents = {{
    {"codex",
     "Codex",
     ".codex/config.toml",
     ".codex/config.toml",
     ".agents/skills/tessarin",
     {".codex/auth.json", ".codex/history.jsonl", ".codex/sessions"},
     ConfigFormat::Toml},
    {"claude",
     "Claude Code",
     ".claude.json",
     ".mcp.json",
     ".claude/skills/tessarin",
     {".claude/local/claude", ".claude/projects", ".claude/history.jsonl"},
     ConfigFormat::Json},
}};

// The canonical form of `dir` (the current directory when absent); an absolute directory
// that does not exist yet is taken as it is.
[[nodiscard]] Result<std::filesystem::path> resolve_project_dir(
    const std::optional<std::filesystem::path>& dir);

}  // namespace tessarin::setup::layout
