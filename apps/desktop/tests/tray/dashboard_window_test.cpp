/*
 * Tests the dashboard window operations request_show, hide_main_window, toggle_main_window and
 * on_blur against a fake shell and a clock that only the test moves. Each test runs an operation
 * on the fake's main thread through the fixture. It then reads the window's visibility and
 * position, or the fake's recorded calls. A request that cannot place the window yet retries every
 * 2 ms. Tests that need those retries poll with wait_until, then drain the fake before counting
 * calls.
 */
#include "tray/dashboard_window.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "tray/tray_support.hpp"

namespace tessarin::desktop::tray {
namespace {

using namespace std::chrono_literals;
using test::count_calls;
using test::wait_until;

// The window "main" and a tray "main" on a 1920 × 1080 monitor; the tray tells no icon
// rectangle until a test gives it one.
class DashboardWindowTest : public ::testing::Test {
 protected:
  DashboardWindowTest() {
    EXPECT_TRUE(fake.start({}));
    fake.on_main([&] {
      EXPECT_TRUE(fake.create_tray(test::bare_tray("main")));
      fake.main_window()->monitor = test::monitor_at_x(0);
    });
    // A second monitor from x 1920 to 3840 lets a test report an icon that is not on the window's
    // own monitor.
    fake.monitors = {test::monitor_at_x(0), test::monitor_at_x(1920)};
  }
  // No retry may reach the shell once the test is over.
  ~DashboardWindowTest() override { state->link().close(); }

  // The two overloads accept operations written against either the shared state or a plain
  // reference to it. Both run the operation on the fake's main thread and return its result.
  Result<void> on_main(Result<void> (*operation)(shell::Shell&, const std::shared_ptr<TrayState>&)) {
    return fake.on_main([&] { return operation(fake, state); });
  }
  Result<void> on_main(Result<void> (*operation)(shell::Shell&, TrayState&)) {
    return fake.on_main([&] { return operation(fake, *state); });
  }
  void set_icon_rect(std::optional<shell::Rect> rect) {
    fake.on_main([&] { fake.fake_tray()->rect = rect; });
  }
  bool visible() {
    return fake.on_main([&] { return fake.main_window()->visible; });
  }
  void set_visible(bool shown) {
    fake.on_main([&] { fake.main_window()->visible = shown; });
  }

  test::FakeShell fake;
  // TrayState reads this clock. It stays at the epoch until a test advances it, so time rules such
  // as the toggle guard are checked to the millisecond.
  std::chrono::steady_clock::time_point now{};
  // The state is declared after `fake` and `now`, so both are built before it uses them. The 2 ms
  // retry keeps waiting tests short, and the clock lambda reads `now` through `this`.
  std::shared_ptr<TrayState> state = std::make_shared<TrayState>(
      fake, Timings{.show_retry = 2ms}, [this] { return now; });
};

TEST_F(DashboardWindowTest, WithoutAnIconRectangleTheWindowHangsFromTheWorkAreasTopRight) {
  ASSERT_TRUE(on_main(request_show));
  EXPECT_TRUE(visible());
  const std::vector<std::string> calls = fake.calls();
  // With no icon rectangle the window goes to the anchor. 1520 is the work area's right edge 1920
  // less the window's width, and 36 is its top 30 plus 6. The move comes before show and focus.
  const std::vector<std::string> last(calls.end() - 3, calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{"window main move_to 1520 36", "window main show",
                                            "window main focus"}));
}

TEST_F(DashboardWindowTest, AReportedIconIsFoundOnItsOwnMonitor) {
  // The expected x 1920 is the left work-area edge of the second monitor. So placement used the
  // icon's monitor, not the window's monitor at x 0.
  set_icon_rect(shell::Rect{{2000, 0}, {30, 30}});
  ASSERT_TRUE(on_main(request_show));
  EXPECT_EQ(fake.main_window()->position.x, 1920);
  EXPECT_EQ(fake.main_window()->position.y, 36);
}

TEST_F(DashboardWindowTest, ARequestWaitsForTheIconAndThenShowsTheWindow) {
  // A zero-wide icon does not count as laid out, so the request keeps polling the rectangle. Three
  // polls prove it is retrying while the window stays hidden.
  set_icon_rect(shell::Rect{{1000, 0}, {0, 30}});
  ASSERT_TRUE(on_main(request_show));
  ASSERT_TRUE(wait_until([&] { return count_calls(fake, "tray main icon_rect") >= 3; }));
  EXPECT_FALSE(visible());
  set_icon_rect(shell::Rect{{1000, 0}, {30, 30}});
  ASSERT_TRUE(wait_until([&] { return visible(); }));
  // Once the icon is 30 wide, a retry centres the window under it: the centre 1015, less half the
  // window's width, gives 815.
  EXPECT_EQ(fake.main_window()->position.x, 815);
}

TEST_F(DashboardWindowTest, AnIconThatNeverReachesTheTopBarEndsInOneWarningAfter41Tries) {
  const diagnostics::Capture capture;
  // y 500 lies below the 30-pixel top bar, so the icon never counts as laid out. The request gives
  // up after 41 rectangle queries with exactly one warning.
  set_icon_rect(shell::Rect{{1000, 500}, {30, 30}});
  ASSERT_TRUE(on_main(request_show));
  ASSERT_TRUE(wait_until([&] { return !test::warnings(capture).empty(); }));
  // Draining lets anything still queued on the fake run, so the count is final when read.
  fake.drain();
  EXPECT_EQ(count_calls(fake, "tray main icon_rect"), 41u);
  EXPECT_FALSE(visible());
  EXPECT_EQ(test::warnings(capture),
            (std::vector<std::string>{
                "Could not open the dashboard: the tray icon has no position."}));
  EXPECT_EQ(capture.events().back().target, "tessarin_desktop_lib::tray");
}

TEST_F(DashboardWindowTest, OnlyTheNewestOfTwoPendingRequestsShowsTheWindow) {
  // With no icon rectangle and no monitor for the window, neither request can place the window, so
  // both stay pending.
  set_icon_rect(std::nullopt);
  fake.on_main([&] { fake.main_window()->monitor.reset(); });
  ASSERT_TRUE(on_main(request_show));
  ASSERT_TRUE(on_main(request_show));
  // Giving the window a monitor back lets the retries proceed. Only the newer request may reach
  // show.
  fake.on_main([&] { fake.main_window()->monitor = test::monitor_at_x(0); });
  ASSERT_TRUE(wait_until([&] { return visible(); }));
  std::this_thread::sleep_for(20ms);  // the older request's retry has had its turn
  fake.drain();
  EXPECT_EQ(count_calls(fake, "window main show"), 1u);
}

TEST_F(DashboardWindowTest, AHideEndsAPendingRequestSilently) {
  const diagnostics::Capture capture;
  // A zero-size rectangle keeps the request pending, and the hide must end it. After that, a
  // usable rectangle, ten retry periods and a drain still bring no show and no warning.
  set_icon_rect(shell::Rect{{1000, 0}, {0, 0}});
  ASSERT_TRUE(on_main(request_show));
  ASSERT_TRUE(on_main(hide_main_window));
  set_icon_rect(shell::Rect{{1000, 0}, {30, 30}});
  std::this_thread::sleep_for(20ms);  // a retry still under way has had its turn
  fake.drain();
  EXPECT_FALSE(visible());
  EXPECT_EQ(count_calls(fake, "window main show"), 0u);
  EXPECT_TRUE(test::warnings(capture).empty());
}

TEST_F(DashboardWindowTest, WithoutTheWindowEveryOperationFailsWithTheShellsError) {
  // Each operation returns the shell's missing-window error unchanged, even with a usable icon
  // rectangle.
  fake.remove_window();
  set_icon_rect(shell::Rect{{1000, 0}, {30, 30}});
  for (const Result<void>& outcome :
       {on_main(request_show), on_main(toggle_main_window), on_main(on_blur)})
    EXPECT_EQ(outcome.error().chain(), "The window \"main\" does not exist.");
}

TEST_F(DashboardWindowTest, AToggleRightAfterAHideDoesNotReopenTheWindow) {
  // The first toggle hides the visible window. A toggle 299 ms later is ignored, and one at 300 ms
  // reopens the window.
  set_visible(true);
  ASSERT_TRUE(on_main(toggle_main_window));
  EXPECT_FALSE(visible());
  now += 299ms;
  ASSERT_TRUE(on_main(toggle_main_window));
  EXPECT_FALSE(visible());
  now += 1ms;
  ASSERT_TRUE(on_main(toggle_main_window));
  EXPECT_TRUE(visible());
}

TEST_F(DashboardWindowTest, LosingTheFocusHidesTheWindowUnlessTheSaveDialogIsOpen) {
  const struct {
    bool dialog_open;
    bool visible_before;
    bool visible_after;
  } cases[] = {{false, true, false}, {true, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    set_visible(c.visible_before);
    state->set_dialog_open(c.dialog_open);
    const std::uint64_t generation = state->show_generation();
    ASSERT_TRUE(on_main(on_blur));
    EXPECT_EQ(visible(), c.visible_after) << c.dialog_open << c.visible_before;
    // The generation moves by exactly one when the blur hid the window. It does not move when the
    // dialog kept the window open or when the window was already hidden.
    const bool hid = c.visible_before && !c.visible_after;
    EXPECT_EQ(state->show_generation(), generation + (hid ? 1 : 0));
  }
}

}  // namespace
}  // namespace tessarin::desktop::tray
