#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

// What the desktop application asks of the shell for now: the dashboard window, a tray
// whose menu opens the dashboard and quits, and the window kept resident when closed.
namespace tessarin::desktop::app {

inline constexpr std::string_view kHiddenArgument = "--hidden";

// The window "main": borderless, transparent, 400 × 640, fixed size, always on top, on all
// workspaces, kept out of the taskbar, created hidden.
[[nodiscard]] shell::WindowConfig main_window();

// Whether any argument is exactly "--hidden".
[[nodiscard]] bool started_hidden(std::span<const std::string> arguments);

[[nodiscard]] shell::App make(bool hidden);

}  // namespace tessarin::desktop::app
