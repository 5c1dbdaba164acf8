/*
 * Tests placement::beneath and placement::in_top_bar with a table of cases each, checked in one
 * loop that names the case on failure. beneath turns an icon rectangle, a window size and a
 * monitor into the window's integer position inside the work area. in_top_bar decides whether a
 * reported icon rectangle counts as laid out in the bar at the top of its monitor.
 */
#include "tray/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tray/tray_support.hpp"

namespace tessarin::desktop::tray::placement {
namespace {

using shell::Monitor;
using shell::Rect;
using shell::Size;

// The largest 32-bit coordinate. A position far beyond it is expected to saturate to this value.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct PlacementCase {
  std::string name;
  Rect icon;
  Size window;
  Monitor monitor;
  WindowPosition expected;
};

// Builds a monitor at the area's x whose geometry starts at y 0 and is 30 pixels taller than
// `area`. For example, {{0,30},{1920,500}} gives the geometry {{0,0},{1920,530}}.
Monitor work_area(Rect area, double scale = 1) {
  return Monitor{Rect{{area.position.x, 0}, {area.size.width, area.size.height + 30}}, area,
                 scale};
}

TEST(Placement, TheWindowHangsBeneathTheIconInsideTheWorkArea) {
  const Monitor plain = test::monitor_at_x(0);
  const Monitor doubled = test::monitor_at_x(0, 2);
  const Monitor left_of_primary = test::monitor_at_x(-1920);
  const Size window{400, 640};
  // Worked cases with the 400 × 640 window. The icon {1000,0} 30 wide has centre 1015, so x is
  // 1015 − 200 = 815, and y is 36. In the work area ending at 530, 36 + 640 would overflow and a
  // place above the icon would be negative, so y is raised to 30. Above a bottom panel the window
  // goes on top of the icon: 1050 − 6 − 640 = 404. For the half-pixel cases, 815.5 rounds to 816
  // and −1185.5 rounds to −1186.
  const PlacementCase cases[] = {
      {"anchor: right edge of the work area, 6 px below its top", fixed_anchor(plain), window,
       plain, {1520, 36}},
      {"anchor at scale 2: the gap is 12 physical pixels", fixed_anchor(doubled), {800, 1280},
       doubled, {3040, 72}},
      {"anchor on a monitor left of the primary", fixed_anchor(left_of_primary), window,
       left_of_primary, {-400, 36}},
      {"centred beneath an icon", {{1000, 0}, {30, 30}}, window, plain, {815, 36}},
      {"icon near the right edge: right edge on the work area's", {{1900, 0}, {20, 30}}, window,
       plain, {1520, 36}},
      {"icon near the left edge: left edge on the work area's", {{10, 0}, {20, 30}}, window,
       plain, {0, 36}},
      {"wider than the work area: at its left edge", {{1000, 0}, {30, 30}}, {2000, 640}, plain,
       {0, 36}},
      {"too short below: above, then raised to the work area's top", {{1000, 0}, {30, 30}},
       window, work_area(Rect{{0, 30}, {1920, 500}}), {815, 30}},
      {"room above a bottom panel", {{1000, 1050}, {30, 30}}, window,
       work_area(Rect{{0, 0}, {1920, 1050}}), {815, 404}},
      {"an icon at scale 2", {{2000, 0}, {60, 60}}, {800, 1280}, doubled, {1630, 72}},
      {"a half pixel rounds away from zero", {{1000.5, 0}, {30, 30}}, window, plain, {816, 36}},
      {"a negative half pixel rounds away from zero", {{-1000.5, 0}, {30, 30}}, window,
       left_of_primary, {-1186, 36}},
      {"beyond 32 bits saturates", {{1e12, 0}, {30, 30}}, window,
       work_area(Rect{{1e12, 30}, {1920, 1050}}), {kMax, 36}},
      {"not a number becomes 0", {{1000, 0}, {30, 30}}, {std::nan(""), 640}, plain, {0, 36}},
  };
  for (const PlacementCase& c : cases) {
    const WindowPosition at = beneath(c.icon, c.window, c.monitor);
    EXPECT_EQ(at.x, c.expected.x) << c.name;
    EXPECT_EQ(at.y, c.expected.y) << c.name;
  }
}

TEST(Placement, AnIconCountsAsLaidOutOnlyInTheBarAtTheTopOfItsMonitor) {
  const Monitor primary = test::monitor_at_x(0);
  // A monitor stacked beneath the primary, with its own 30-pixel bar from y 1080 to 1110.
  const Monitor below = Monitor{Rect{{0, 1080}, {1920, 1080}}, Rect{{0, 1110}, {1920, 1050}}, 1};
  // A top from the monitor's top down to its work area's top counts, so y 30 passes and y 31
  // fails. y 1000 lies above the lower monitor and fails there.
  const struct {
    Rect icon;
    Monitor monitor;
    bool expected;
  } cases[] = {
      {{{1000, 0}, {30, 30}}, primary, true},
      {{{1000, 30}, {30, 30}}, primary, true},
      {{{1000, 31}, {30, 30}}, primary, false},
      {{{1000, 500}, {30, 30}}, primary, false},
      {{{1000, 1080}, {30, 30}}, below, true},
      {{{1000, 1000}, {30, 30}}, below, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_top_bar(c.icon, c.monitor), c.expected)
        << c.icon.position.y << " on a monitor at " << c.monitor.geometry.position.y;
}

}  // namespace
}  // namespace tessarin::desktop::tray::placement
