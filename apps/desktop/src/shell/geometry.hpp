#pragma once

namespace tessarin::desktop::shell {

// Geometry the shell reports and accepts is in physical (device) pixels, so that placement
// logic can mix the tray icon's, the window's and the monitor's figures without guessing.
struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  Point position;
  Size size;
};

struct Monitor {
  Rect geometry;
  // The part of the monitor that panels and docks leave free.
  Rect work_area;
  double scale_factor = 1;
};

[[nodiscard]] inline bool contains(const Rect& rect, Point point) {
  return point.x >= rect.position.x && point.y >= rect.position.y &&
         point.x < rect.position.x + rect.size.width &&
         point.y < rect.position.y + rect.size.height;
}

}  // namespace tessarin::desktop::shell
