#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "shell/geometry.hpp"

namespace tessarin::desktop::shell {

// How the shell creates a window. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string title;
  // The page the window loads, relative to the page's origin.
  std::string page;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
};

// A window of the shell. Every operation runs on the main thread only; called from another
// thread it fails without touching the window.
class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() = 0;
  [[nodiscard]] virtual Result<void> show() = 0;
  [[nodiscard]] virtual Result<void> hide() = 0;
  // Raises the window and gives it the keyboard focus.
  [[nodiscard]] virtual Result<void> focus() = 0;
  [[nodiscard]] virtual Result<Point> outer_position() = 0;
  [[nodiscard]] virtual Result<void> move_to(std::int32_t x, std::int32_t y) = 0;
  [[nodiscard]] virtual Result<Size> outer_size() = 0;
  [[nodiscard]] virtual Result<double> scale_factor() = 0;
  // The monitor the window is on, if the display knows one.
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor() = 0;
};

}  // namespace tessarin::desktop::shell
