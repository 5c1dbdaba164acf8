#pragma once

#include <cstdint>

#include "shell/geometry.hpp"

// Where the dashboard window goes beneath the tray icon. All figures are physical pixels.
namespace tessarin::desktop::tray::placement {

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const WindowPosition&) const = default;
};

// Whether `icon` sits in the bar at the top of `monitor`: no farther from the monitor's top
// edge than its own height. An icon elsewhere has not been laid out yet.
[[nodiscard]] bool in_top_bar(const shell::Rect& icon, const shell::Monitor& monitor);

// What stands in for the icon where the tray does not tell its rectangle: an empty
// rectangle at the top-right corner of the work area, so that the window hangs from the
// panel at the work area's right edge.
[[nodiscard]] shell::Rect fixed_anchor(const shell::Monitor& monitor);

// Centred beneath `icon` with a gap of 6 logical pixels, kept inside the work area
// horizontally; above the icon where the work area is too short below it, and never above
// the work area's top. Rounded half away from zero and saturated to 32 bits.
[[nodiscard]] WindowPosition beneath(const shell::Rect& icon, const shell::Size& window,
                                     const shell::Monitor& monitor);

}  // namespace tessarin::desktop::tray::placement
