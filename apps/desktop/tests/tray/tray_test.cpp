/*
 * Tests tray::install and how the tray behaves once installed. That covers the menu it builds, its
 * warning when the session has no tray host, the menu's actions, clicks on the icon, and the offer
 * of a downloaded update. The fixture installs the tray in the fake shell's setup step, with
 * actions that count their runs and fail. Each failure's warning can then be read from a
 * diagnostics capture. Actions and update offers finish asynchronously, so tests wait with
 * wait_until or drain the fake before reading the menu, the calls or the warnings.
 */
#include "tray/tray.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "diagnostics/span.hpp"
#include "tray/dashboard_window.hpp"
#include "tray/tray_support.hpp"

namespace tessarin::desktop::tray {
namespace {

using namespace std::chrono_literals;
using test::count_calls;
using test::wait_until;

// The menu with the update entry in front of the four entries of the start.
std::vector<std::string> menu_offering(std::string_view version) {
  // The update entry comes first, then its separator, then the four entries the tray starts with.
  // Tests compare whole menus against this.
  return {fmt::format("apply-update Restart to update to {}", version),
          "-",
          "open Open tessarin",
          "export-logs Export logs\u2026",
          "-",
          "quit Quit tessarin"};
}

// The fake's recorded notification call for `version`. Counting it tells how often the user was
// notified of that version.
std::string update_notification(std::string_view version) {
  return fmt::format(
      "notify tessarin update ready | Version {} is downloaded. Choose Restart to update in the "
      "tessarin menu, or it installs when you quit.",
      version);
}

// What the menu's actions saw; each of them fails.
struct ActionLog {
  // The counters are atomic because the test thread polls them while the actions' tasks increment
  // them.
  std::atomic<int> exports = 0;
  std::atomic<int> applies = 0;
  std::atomic<int> quits = 0;
  // Guards export_trace, which a task writes and the test thread reads at the end.
  std::mutex mutex;
  std::optional<std::string> export_trace;
};

Actions failing_actions(ActionLog& log) {
  return Actions{
      .export_logs = [&log]() -> Result<void> {
        {
          const std::lock_guard lock(log.mutex);
          // Records the trace active during the export. The test later requires a 32-character
          // one, which shows the export ran inside an operation span.
          log.export_trace = diagnostics::current_trace();
        }
        ++log.exports;
        return Error::other("The disk is full.");
      },
      .apply_update = [&log]() -> Result<void> {
        ++log.applies;
        return Error::other("The update package is gone.");
      },
      .quit = [&log] { ++log.quits; },
  };
}

std::string menu_text(const shell::MenuEntry& entry) {
  const auto* item = std::get_if<shell::MenuItem>(&entry);
  // A separator renders as "-" and an item as "id text", with " (off)" added for a disabled one.
  return item == nullptr ? "-" : item->id + " " + item->text + (item->enabled ? "" : " (off)");
}

class TrayTest : public ::testing::Test {
 protected:
  // Installs the tray in the setup step, as the application does.
  void start() {
    shell::App app;
    // setup runs during fake.start. An install failure is returned from setup, so the start
    // assertion fails with it.
    app.setup = [this](shell::Shell& shell) -> Result<void> {
      installed.emplace(TRY(install(shell, failing_actions(actions))));
      return {};
    };
    ASSERT_TRUE(fake.start(std::move(app)));
    // The window gets a monitor after start, so placement has a work area when the dashboard is
    // shown.
    fake.on_main([&] { fake.main_window()->monitor = test::monitor_at_x(0); });
  }
  std::vector<std::string> menu() {
    return fake.on_main([&] {
      std::vector<std::string> texts;
      for (const shell::MenuEntry& entry : fake.fake_tray()->menu)
        texts.push_back(menu_text(entry));
      return texts;
    });
  }
  bool visible() {
    return fake.on_main([&] { return fake.main_window()->visible; });
  }

  diagnostics::Capture capture;
  test::FakeShell fake;
  ActionLog actions;
  std::optional<Installed> installed;  // goes before the shell
};

TEST_F(TrayTest, InstallBuildsTheTrayAndItsMenuAndStartsTheAnimator) {
  start();
  const shell::TrayConfig& config = fake.fake_tray()->config();
  EXPECT_EQ(config.id, "main");
  EXPECT_EQ(config.tooltip, "tessarin \u2014 agent coordination");
  EXPECT_EQ(menu(), (std::vector<std::string>{"open Open tessarin", "export-logs Export logs\u2026",
                                              "-", "quit Quit tessarin"}));
  // Busy starts the animation, but frames are drawn only once a tray host shows the icon. The wait
  // for frame 1 therefore follows show_tray_icon.
  installed->state()->set_busy(true);
  // The animator draws only what a tray host shows.
  fake.show_tray_icon(true);
  ASSERT_TRUE(wait_until([&] { return count_calls(fake, "tray main set_frame 1") > 0; }));
  EXPECT_TRUE(test::warnings(capture).empty());
}

TEST_F(TrayTest, ASessionWithoutATrayHostGetsOneWarningAndReopeningStillShowsTheDashboard) {
  // Three answers to whether a tray host exists. Yes gives no warning; no gives the no-host
  // warning; a failed query gives its own warning with the error chain. Each case gets a fresh
  // fake session and capture.
  const struct {
    Result<bool> host;
    std::vector<std::string> expected;
  } cases[] = {
      {true, {}},
      {false,
       {"The session has no tray host (no org.kde.StatusNotifierWatcher on the session bus): "
        "the tessarin icon and menu are not shown. Open tessarin again to show the dashboard."}},
      {Error::other("The session bus did not answer."),
       {"Could not find out whether the session shows tray icons. | The session bus did not "
        "answer."}},
  };
  for (const auto& c : cases) {
    test::FakeShell session;
    session.tray_host = c.host;
    std::optional<Installed> tray;
    const diagnostics::Capture seen;
    shell::App app;
    app.setup = [&](shell::Shell& shell) -> Result<void> {
      tray.emplace(TRY(install(shell, failing_actions(actions))));
      return {};
    };
    ASSERT_TRUE(session.start(std::move(app)));
    EXPECT_EQ(test::warnings(seen), c.expected);
    session.on_main([&] { session.main_window()->monitor = test::monitor_at_x(0); });
    // In every case the dashboard can still be shown through the installed state, as the no-host
    // warning tells the user.
    EXPECT_TRUE(session.on_main([&] { return request_show(session, tray->state()); }));
    EXPECT_TRUE(session.on_main([&] { return session.main_window()->visible; }));
  }
}

TEST_F(TrayTest, OpenShowsTheDashboardBeneathTheIconAndReportsAMissingWindow) {
  start();
  // No icon rectangle is set, so "open" places the window at the anchor, x 1520.
  fake.choose_menu_item("open");
  EXPECT_TRUE(visible());
  EXPECT_EQ(fake.main_window()->position.x, 1520);

  // With the window gone, "open" logs the shell's error as a warning instead of failing.
  fake.remove_window();
  fake.choose_menu_item("open");
  EXPECT_EQ(test::warnings(capture),
            (std::vector<std::string>{"Could not open the dashboard from the tray. | The window "
                                      "\"main\" does not exist."}));
}

TEST_F(TrayTest, TheMenusActionsRunAsTasksAndTheirFailuresAreLogged) {
  start();
  // Each case names a menu item, the counter its action bumps, and the expected warning. quit
  // expects none.
  const struct {
    std::string item;
    std::atomic<int>& runs;
    std::optional<std::string> warning;
  } cases[] = {
      {"export-logs", actions.exports, "Could not export logs from the tray. | The disk is full."},
      {"apply-update", actions.applies,
       "Could not apply the update from the tray. | The update package is gone."},
      {"quit", actions.quits, std::nullopt},
  };
  for (const auto& c : cases) {
    const diagnostics::Capture seen;
    fake.choose_menu_item(c.item);
    // The run and its warning are awaited separately, since both happen off the test thread.
    ASSERT_TRUE(wait_until([&] { return c.runs.load() == 1; })) << c.item;
    if (c.warning) {
      ASSERT_TRUE(wait_until([&] { return !test::warnings(seen).empty(); })) << c.item;
      EXPECT_EQ(test::warnings(seen), std::vector<std::string>{*c.warning});
      EXPECT_EQ(seen.events().back().target, "tessarin_desktop_lib::tray");
    }
  }
  const std::lock_guard lock(actions.mutex);
  ASSERT_TRUE(actions.export_trace.has_value()) << "the export runs in an operation span";
  EXPECT_EQ(actions.export_trace->size(), 32u);

  // An unknown item id runs no action, so the total stays at one run for each of the three.
  fake.choose_menu_item("no-such-item");
  EXPECT_EQ(actions.exports + actions.applies + actions.quits, 3);
}

TEST_F(TrayTest, OnlyALeftClickOnReleaseOrALeftDoubleClickTogglesTheDashboard) {
  start();
  using shell::ButtonState;
  using shell::MouseButton;
  // Only a left release and a left double-click press toggle. The window is made visible before
  // each click, so a toggle shows up as hidden.
  const struct {
    shell::TrayClick click;
    bool toggles;
  } cases[] = {
      {{MouseButton::Left, ButtonState::Up, false}, true},
      {{MouseButton::Left, ButtonState::Down, true}, true},
      {{MouseButton::Left, ButtonState::Down, false}, false},
      {{MouseButton::Right, ButtonState::Up, false}, false},
      {{MouseButton::Middle, ButtonState::Up, false}, false},
  };
  for (const auto& c : cases) {
    fake.on_main([&] { fake.main_window()->visible = true; });
    fake.click_tray(c.click);
    EXPECT_EQ(visible(), !c.toggles) << static_cast<int>(c.click.button)
                                     << static_cast<int>(c.click.state) << c.click.double_click;
  }
  EXPECT_TRUE(test::warnings(capture).empty());

  // A toggle without the window logs the shell's error as a warning.
  fake.remove_window();
  fake.click_tray({MouseButton::Left, ButtonState::Up, false});
  EXPECT_EQ(test::warnings(capture),
            (std::vector<std::string>{"Could not toggle the dashboard from the tray. | The window "
                                      "\"main\" does not exist."}));
}

TEST_F(TrayTest, AnUpdateIsOfferedOncePerVersionInFrontOfTheMenu) {
  start();
  const std::shared_ptr<TrayState>& state = installed->state();
  // The same version offered twice yields one menu entry and one notification.
  offer_update(state, "0.15.0");
  offer_update(state, "0.15.0");
  fake.drain();
  EXPECT_EQ(menu(), menu_offering("0.15.0"));
  EXPECT_EQ(count_calls(fake, update_notification("0.15.0")), 1u);

  // A newer version replaces the entry in front. The menu keeps six entries, and the new version
  // is notified once.
  offer_update(state, "0.16.0");
  fake.drain();
  EXPECT_EQ(menu().front(), "apply-update Restart to update to 0.16.0");
  EXPECT_EQ(menu().size(), 6u);
  EXPECT_EQ(count_calls(fake, update_notification("0.16.0")), 1u);
  EXPECT_TRUE(test::warnings(capture).empty());
}

TEST_F(TrayTest, AnOfferTheMenuRefusedIsNotNotifiedAndIsMadeAgainLater) {
  start();
  // A refused menu change gives a warning and no notification, so the user is not told about an
  // entry the menu lacks.
  fake.on_main([&] { fake.fake_tray()->menu_answer = Error::other("The menu is gone."); });
  offer_update(installed->state(), "0.15.0");
  fake.drain();
  EXPECT_EQ(
      test::warnings(capture),
      (std::vector<std::string>{"Could not offer the update in the menu. | The menu is gone."}));
  EXPECT_EQ(count_calls(fake, update_notification("0.15.0")), 0u);

  // Once the menu accepts changes again, the same version is offered anew, showing the refused
  // offer was not remembered. A failed notification is only warned about.
  fake.on_main([&] { fake.fake_tray()->menu_answer = {}; });
  fake.notify_answer = Error::other("Nobody shows notifications.");
  offer_update(installed->state(), "0.15.0");
  fake.drain();
  fake.drain();
  EXPECT_EQ(menu().front(), "apply-update Restart to update to 0.15.0");
  EXPECT_EQ(test::warnings(capture).back(),
            "Could not show the update notification. | Nobody shows notifications.");
}

TEST_F(TrayTest, AnOfferWhoseSeparatorWasRefusedAddsItOnTheNextOfferWithoutASecondItem) {
  start();
  fake.on_main([&] {
    // The first insertion (the item) succeeds and the second (its separator) is refused.
    fake.fake_tray()->insert_answers = {Result<void>{}, Error::other("The menu is busy.")};
  });
  offer_update(installed->state(), "0.15.0");
  fake.drain();
  EXPECT_EQ(
      test::warnings(capture),
      (std::vector<std::string>{"Could not offer the update in the menu. | The menu is busy."}));

  // The repeated offer adds only the missing separator. The menu matches menu_offering with a
  // single update entry, and there is one notification in all.
  offer_update(installed->state(), "0.15.0");
  fake.drain();
  EXPECT_EQ(menu(), menu_offering("0.15.0"));
  EXPECT_EQ(count_calls(fake, update_notification("0.15.0")), 1u);
}

}  // namespace
}  // namespace tessarin::desktop::tray
