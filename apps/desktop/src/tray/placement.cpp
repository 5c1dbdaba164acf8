/*
 * Geometry for placing the dashboard under the tray icon: whether an icon sits in the top bar, an
 * anchor at the work area's top-right corner, and the window position clamped into the work area.
 */
#include "tray/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessarin::desktop::tray::placement {
namespace {

constexpr double kGapLogical = 6;

std::int32_t to_pixel(double value) {
  // A NaN would make the cast undefined, so it becomes 0; other values are rounded and clamped to
  // the int32 range, so 12.5 becomes 13.
  if (std::isnan(value)) return 0;
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::round(value), kLowest, kHighest));
}

}  // namespace

bool in_top_bar(const shell::Rect& icon, const shell::Monitor& monitor) {
  return std::abs(icon.position.y - monitor.geometry.position.y) <= icon.size.height;
}

shell::Rect fixed_anchor(const shell::Monitor& monitor) {
  const shell::Rect& area = monitor.work_area;
  return shell::Rect{shell::Point{area.position.x + area.size.width, area.position.y}, {}};
}

WindowPosition beneath(const shell::Rect& icon, const shell::Size& window,
                       const shell::Monitor& monitor) {
  const shell::Rect& area = monitor.work_area;
  const double leftmost = area.position.x;
  // A window wider than the work area gets a rightmost equal to leftmost, so it starts at the left
  // edge.
  const double rightmost = std::max(area.position.x + area.size.width - window.width, leftmost);
  // min/max rather than std::clamp: a figure that is not a number must not break its bounds.
  const double centred = icon.position.x + icon.size.width / 2 - window.width / 2;
  // With a work area at x 0 and width 1920, a window 400 wide and an icon at x 1900 with width 20:
  // centred is 1710, rightmost is 1520, so x is 1520.
  const double x = std::min(std::max(centred, leftmost), rightmost);

  const double gap = kGapLogical * monitor.scale_factor;
  double y = icon.position.y + icon.size.height + gap;
  // A window that would run past the work area's bottom goes above the icon, then is kept below
  // the work area's top.
  if (y + window.height > area.position.y + area.size.height)
    y = icon.position.y - gap - window.height;
  y = std::max(y, area.position.y);
  return WindowPosition{to_pixel(x), to_pixel(y)};
}

}  // namespace tessarin::desktop::tray::placement
