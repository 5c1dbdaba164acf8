#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "json.hpp"
#include "setup/layout.hpp"

// The `tessarin` MCP server entry in the agent tools' configuration files: Claude Code's
// JSON (member of `mcpServers`) and Codex's TOML (key of `mcp_servers`). JSON files are
// rewritten whole with their members in order; TOML files are edited in place.
namespace tessarin::setup::mcp_config {

// The planned change of one configuration file on removal.
namespace edit {
// Replace the file with `text`; the file stays.
struct Write {
  std::filesystem::path path;
  std::string text;
  bool operator==(const Write&) const = default;
};
struct Delete {
  std::filesystem::path path;
  bool operator==(const Delete&) const = default;
};
// The file exists and holds no entry.
struct Keep {
  std::filesystem::path path;
  bool operator==(const Keep&) const = default;
};
// The file does not exist.
struct Absent {
  bool operator==(const Absent&) const = default;
};
}  // namespace edit

using ConfigEdit = std::variant<edit::Write, edit::Delete, edit::Keep, edit::Absent>;

struct Inspection {
  bool installed = false;
  std::optional<std::string> error;
  bool operator==(const Inspection&) const = default;
};

// The whole file as UTF-8 text; nullopt when it does not exist.
[[nodiscard]] Result<std::optional<std::string>> read_optional(const std::filesystem::path& path);
// Replaces the file privately and atomically; a symbolic link keeps its link and its target
// is replaced.
[[nodiscard]] Result<void> write(const std::filesystem::path& path, std::string_view text);
// Two-space indentation, members in order, a final line feed. Every value the service
// holds is valid UTF-8 (parsed text, or paths made lossy), so this cannot fail.
[[nodiscard]] std::string encode_json(const json::Value& value);
// A file left without content: deleted, unless it is a symbolic link, whose target then
// receives `text`.
[[nodiscard]] ConfigEdit emptied(const std::filesystem::path& path, std::string text);

// Whether the entry is installed and would be run; every failure becomes the error text.
[[nodiscard]] Inspection inspect(const layout::Agent& agent, const std::filesystem::path& path);
// Sets the entry to run `command`, replacing any earlier one whole.
[[nodiscard]] Result<void> install(const layout::Agent& agent, const std::filesystem::path& path,
                                   std::string_view command);
// Plans taking the entry out; changes nothing on disk.
[[nodiscard]] Result<ConfigEdit> remove(const layout::Agent& agent,
                                        const std::filesystem::path& path);

}  // namespace tessarin::setup::mcp_config
