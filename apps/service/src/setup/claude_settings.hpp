#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "json.hpp"

// Claude Code's acceptance of inbound cross-session messages: the one key of its user
// settings that the integration sets, and takes out again only when it put it there.
namespace tessarin::setup::claude_settings {

// Under the home directory; Claude Code has no project copy of this setting.
inline constexpr std::string_view kSettingsRelative = ".claude/settings.json";
inline constexpr std::string_view kKey = "crossSessionInbound";
inline constexpr std::string_view kAccept = "accept";

// A planned change of the settings file and of the installation record's flag.
struct Edit {
  std::filesystem::path path;
  // The whole new settings object; absent when the file is left alone.
  std::optional<json::Value> settings;
  // What `claude_pings_accepted` becomes.
  bool accepted = false;

  // Writes the settings (through a symbolic link to its target) and the flag, which ends
  // true only when the key was really written. Gives the settings path when it was written.
  [[nodiscard]] Result<std::optional<std::filesystem::path>> apply(
      const std::filesystem::path& home) const;
};

// The settings object; a missing or blank file is an empty one.
[[nodiscard]] Result<json::Value> read(const std::filesystem::path& path);
// Adds the key unless the record says we already did or the user has set it to anything.
[[nodiscard]] Result<std::optional<Edit>> plan_accept(const std::filesystem::path& home);
// Takes the key out when we added it and it still holds "accept"; otherwise only clears the
// flag. Nothing when the flag is not set.
[[nodiscard]] Result<std::optional<Edit>> plan_forget(const std::filesystem::path& home);

}  // namespace tessarin::setup::claude_settings
