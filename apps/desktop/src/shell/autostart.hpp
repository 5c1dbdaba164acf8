#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

// Launch at login through the XDG autostart entry that starts the application hidden.
namespace tessarin::desktop::shell::autostart {

inline constexpr std::string_view kEntryName = "tessarin-desktop.desktop";
inline constexpr std::string_view kHiddenArgument = "--hidden";

// `autostart/tessarin-desktop.desktop` in `XDG_CONFIG_HOME` when that is absolute, else in
// `~/.config`.
[[nodiscard]] Result<std::filesystem::path> entry_path();

// The entry exists and the desktop has not been told to skip it.
[[nodiscard]] Result<bool> is_enabled(const std::filesystem::path& entry);
// Writes the entry (creating its directory) so that it starts `executable` with "--hidden".
[[nodiscard]] Result<void> enable(const std::filesystem::path& entry,
                                  const std::filesystem::path& executable);
// Removes the entry; a missing one is fine.
[[nodiscard]] Result<void> disable(const std::filesystem::path& entry);

// The entry's text; fails for a path that a desktop entry cannot carry.
[[nodiscard]] Result<std::string> entry_text(const std::filesystem::path& executable);

}  // namespace tessarin::desktop::shell::autostart
