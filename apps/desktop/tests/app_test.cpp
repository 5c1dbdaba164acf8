/*
 * Tests the application that app::make builds, run on a FakeShell. It covers the tray menu,
 * dashboard visibility after a normal or hidden start and after a reopen, and that closing the
 * window hides it while the tray's quit exits. It also covers parsing of the hidden argument and
 * the refusal of every command. The helpers read window and tray state through on_main.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app.hpp"
#include "support/fake_shell.hpp"

namespace tessarin::desktop {
namespace {

using shell::Json;
using shell::RunEvent;
using shell::RunEventKind;

bool visible(test::FakeShell& fake) {
  return fake.on_main([&] { return *fake.main_window()->is_visible(); });
}

std::vector<std::string> menu_ids(test::FakeShell& fake) {
  return fake.on_main([&] {
    std::vector<std::string> ids;
    for (const shell::MenuEntry& entry : fake.fake_tray()->menu) {
      const auto* item = std::get_if<shell::MenuItem>(&entry);
      // Separator entries show up as "-", so the expected menu reads open, separator, quit.
      ids.push_back(item != nullptr ? item->id : "-");
    }
    return ids;
  });
}

TEST(App, StartsWithTheTrayAndShowsTheDashboardUnlessHidden) {
  for (const bool hidden : {false, true}) {
    test::FakeShell fake;
    ASSERT_TRUE(fake.start(app::make(hidden)));
    EXPECT_EQ(menu_ids(fake), (std::vector<std::string>{"open", "-", "quit"}));
    EXPECT_EQ(visible(fake), !hidden) << hidden;

    // Opening the running application again shows it, even after a hidden start.
    ASSERT_TRUE(fake.on_main([&] { return fake.main_window()->hide(); }));
    // A reopen event must show the window even after it was hidden by hand.
    fake.deliver(RunEvent(RunEventKind::Reopen));
    EXPECT_TRUE(visible(fake));
  }
}

TEST(App, ClosingHidesTheDashboardAndTheTrayQuits) {
  test::FakeShell fake;
  ASSERT_TRUE(fake.start(app::make(false)));
  ASSERT_TRUE(visible(fake));

  // A close request for the main window is handled by hiding it; no exit status is set.
  EXPECT_TRUE(fake.deliver(RunEvent(RunEventKind::CloseRequested, "main")));
  EXPECT_FALSE(visible(fake));
  EXPECT_FALSE(fake.exit_status());

  fake.choose_menu_item("open");
  EXPECT_TRUE(visible(fake));
  fake.choose_menu_item("quit");
  // The quit choice takes effect once the shell is drained, and the exit status is 0.
  fake.drain();
  EXPECT_EQ(fake.exit_status(), 0);
}

TEST(App, OnlyAnExactHiddenArgumentKeepsTheDashboardHidden) {
  // Only an argument exactly equal to "--hidden", at any position, counts; variants with a value,
  // different case or a suffix do not.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"tessarin-desktop"}, false},
      {{"tessarin-desktop", "--hidden"}, true},
      {{"tessarin-desktop", "x", "--hidden", "y"}, true},
      {{"tessarin-desktop", "--hidden=1"}, false},
      {{"tessarin-desktop", "--Hidden"}, false},
      {{"tessarin-desktop", "--hiddenx"}, false},
  };
  for (const auto& [arguments, hidden] : cases)
    EXPECT_EQ(app::started_hidden(arguments), hidden) << arguments.back();
}

TEST(App, RefusesEveryCommandUntilTheCommandsExist) {
  test::FakeShell fake;
  ASSERT_TRUE(fake.start(app::make(true)));
  // The answer comes back as a future; ten seconds is the most the test waits for it.
  auto answer = fake.invoke("desktop_snapshot", Json{{"agentCursor", nullptr}});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const shell::Answer given = answer.get();
  EXPECT_EQ(given.kind, shell::Answer::Kind::Refusal);
  // The refusal carries the shell's unknown-command text for the command's name.
  EXPECT_EQ(given.value, Json(shell::unknown_command_text("desktop_snapshot")));
}

}  // namespace
}  // namespace tessarin::desktop
