#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "shell/geometry.hpp"

namespace tessarin::desktop::shell {

// Index 0 is the idle image, 1 to 7 the busy images in order, 8 and 9 repeat image 1.
inline constexpr std::size_t kTrayFrameCount = 10;

struct MenuItem {
  // kebab-case, reported to the menu handler when the item is chosen
  std::string id;
  std::string text;
  bool enabled = true;
};

struct MenuSeparator {};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayClick {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  bool double_click = false;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  // All three are called on the main thread.
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayClick&)> on_click;
  // A tray host started (true) or stopped (false) showing the icon; until the first call,
  // none shows it.
  std::function<void(bool shown)> on_shown;
};

// The status item. Every operation runs on the main thread only.
class Tray {
 public:
  virtual ~Tray() = default;

  [[nodiscard]] virtual const std::string& id() const = 0;
  // Shows one of the kTrayFrameCount images.
  [[nodiscard]] virtual Result<void> set_frame(std::size_t frame) = 0;
  [[nodiscard]] virtual Result<void> insert_menu_entry(std::size_t index, MenuEntry entry) = 0;
  [[nodiscard]] virtual Result<void> set_item_text(std::string_view item_id, std::string text) = 0;
  // Whether the tray reports clicks on its icon at all; where it does not, the menu is the
  // only way in.
  [[nodiscard]] virtual bool gives_clicks() const = 0;
  // The icon's rectangle on screen. None where the tray does not tell it, in which case a
  // fixed anchor (the top-right corner of the work area) stands in for it.
  [[nodiscard]] virtual Result<std::optional<Rect>> icon_rect() = 0;
  // Whether the session has a tray host that shows status items at all; without one, the
  // icon and its menu are not seen and only opening the application again reaches it.
  [[nodiscard]] virtual Result<bool> has_host() = 0;
};

}  // namespace tessarin::desktop::shell
