/*
 * Tests the application's start-up and event wiring, run inside a `FakeShell`. `Installed` gives
 * each test a temporary HOME, a resource directory holding an executable that answers with the
 * application's version, and a shell pointed at those paths. `Start` builds a `lib::Context` with
 * the tray dashboard and an `ensure_running` that fulfils a promise, so a test can wait for the
 * start-up task to reach the daemon. The tests cover the tray menu and the `--hidden` flag, setup
 * steps that abort, how `lib::on_run_event` maps each run event to a dashboard call, warnings or
 * exit, and commands served from the managed state.
 */
#include "lib.hpp"

#include "commands/supplied.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "commands/supplied.hpp"
#include "diagnostics/capture.hpp"
#include "state/desktop_state.hpp"
#include "support/credential_stores.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"
#include "tray/tray_support.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop {
namespace {

namespace fs = std::filesystem;

using shell::Json;
using shell::RunEvent;
using shell::RunEventKind;

constexpr auto kWait = std::chrono::seconds(10);

bool visible(test::FakeShell& fake) {
  // Reads the window on the shell's main thread; the optional visibility is dereferenced without a
  // check.
  return fake.on_main([&] { return *fake.main_window()->is_visible(); });
}

std::vector<std::string> menu_ids(test::FakeShell& fake) {
  return fake.on_main([&] {
    std::vector<std::string> ids;
    // Separators show as "-", so one vector compare checks the whole menu layout and order.
    for (const shell::MenuEntry& entry : fake.fake_tray()->menu) {
      const auto* item = std::get_if<shell::MenuItem>(&entry);
      ids.push_back(item != nullptr ? item->id : "-");
    }
    return ids;
  });
}

// The warnings of the start-up target as "message | error [window]".
std::vector<std::string> warnings(const diagnostics::Capture& capture) {
  std::vector<std::string> lines;
  for (const diagnostics::Captured& event : capture.events()) {
    // Other targets and levels are skipped even though the capture's filter already narrows them.
    if (event.target != "tessarin_desktop_lib" || event.level != diagnostics::Level::Warn)
      continue;
    const auto& fields = event.record.fields;
    std::string line = event.record.message + " | " + fields.at("error").at("message").get<std::string>();
    // A window field is appended, so a close failure reads "... | hide failed. [main]".
    if (const auto window = fields.find("window"); window != fields.end())
      line += " [" + window->second.get<std::string>() + "]";
    lines.push_back(std::move(line));
  }
  return lines;
}

auth::session::Session signed_out_session() {
  Result<auth::session::Session> session = auth::session::Session::with_client_id(
      "", std::make_shared<test::MemoryCredentialStore>());
  // Throws with the whole error chain, so a broken setup names its cause.
  if (!session) throw std::runtime_error(session.error().chain());
  return std::move(*session);
}

// A temporary HOME, the application's resource directory holding the tool's copy, and the
// shell the application runs in.
struct Installed {
  Installed() {
    // The tool answers with the application's own version.
    test::write_fake_executable(resources() / "tessarin",
                                "echo tessarin " + lib::app_version().to_string() + "\n");
    // The tray places the window on the window's monitor.
    fake.main_window_monitor = test::monitor_at_x(0);
  }

  [[nodiscard]] fs::path resources() const { return home.path() / "app/resources"; }

  const test::TempHome home;
  // Declared after home, so home's path exists when the shell's paths are built.
  test::FakeShell fake{shell::ShellPaths{home.path() / "app/tessarin-desktop", resources()}};
};

// The context of a start with the simple tray; `daemon_step` is ready once the start-up
// task has reached the daemon.
struct Start {
  explicit Start(std::vector<std::string> arguments) {
    // The promise is shared so the std::function stays copyable; a second ensure_running call
    // would throw std::future_error.
    auto reached = std::make_shared<std::promise<void>>();
    daemon_step = reached->get_future();
    context->arguments = std::move(arguments);
    context->dashboard = lib::tray_dashboard(context);
    context->watches = false;
    context->ensure_running = [reached] { reached->set_value(); };
  }

  std::shared_ptr<lib::Context> context = std::make_shared<lib::Context>();
  std::future<void> daemon_step;
};

TEST(Startup, RegistersTheStateRunsTheStartupTaskAndShowsTheDashboardUnlessHidden) {
  for (const bool hidden : {false, true}) {
    Installed installed;
    Start start(hidden ? std::vector<std::string>{"t", "--hidden"} : std::vector<std::string>{"t"});

    ASSERT_TRUE(installed.fake.start(lib::make_app(start.context)));
    // A separator sits between export-logs and quit.
    EXPECT_EQ(menu_ids(installed.fake),
              (std::vector<std::string>{"open", "export-logs", "-", "quit"}));
    EXPECT_EQ(visible(installed.fake), !hidden) << hidden;
    ASSERT_NE(start.context->managed, nullptr);
    EXPECT_NE(start.context->managed->desktop, nullptr);
    EXPECT_NE(start.context->managed->controller, nullptr);
    EXPECT_NE(start.context->managed->tray, nullptr);
    // Setup resolves the bundled tool inside the shell's resource directory.
    EXPECT_EQ(start.context->bundled_cli, installed.resources() / "tessarin");
    EXPECT_EQ(start.daemon_step.wait_for(kWait), std::future_status::ready);

    // Opening the running application again shows it, even after a hidden start.
    ASSERT_TRUE(installed.fake.on_main([&] { return installed.fake.main_window()->hide(); }));
    installed.fake.deliver(RunEvent(RunEventKind::Reopen));
    EXPECT_TRUE(visible(installed.fake));
  }
}

TEST(Startup, AnAbortingStepEndsSetupWithItsErrorAndRegistersNothingAfterIt) {
  struct Case {
    std::string_view name;
    std::function<void(Installed&)> break_step;
    std::string error;  // the end of the chain
  };
  // A tray already made under another id, a file where .local/share should be a directory, and a
  // removed bundled tool each stop setup at their own step.
  const Case cases[] = {
      {"tray",
       [](Installed& installed) {
         ASSERT_TRUE(installed.fake.on_main([&] {
           shell::TrayConfig other;
           other.id = "other";
           return installed.fake.create_tray(std::move(other));
         }));
       },
       "A tray exists already."},
      {"state directory",
       [](Installed& installed) {
         test::write_file(installed.home.path() / ".local/share", "not a directory");
       },
       ".local/share/tessarin.: Not a directory (os error 20)"},
      {"bundled tool",
       [](Installed& installed) { fs::remove(installed.resources() / "tessarin"); },
       "The bundled tessarin CLI could not be located.: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed installed;
    c.break_step(installed);
    Start start({"t"});

    // start returns the setup error, so the test can read its chain.
    const Result<void> started = installed.fake.start(lib::make_app(start.context));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().chain().ends_with(c.error)) << started.error().chain();
    // Nothing from the aborted setup may be left behind: no managed state, no bundled path, no
    // shown window.
    EXPECT_EQ(start.context->managed, nullptr);
    EXPECT_TRUE(start.context->bundled_cli.empty());
    EXPECT_FALSE(visible(installed.fake));
    // The daemon step can only be proven absent by a short wait that times out.
    EXPECT_EQ(start.daemon_step.wait_for(std::chrono::milliseconds(100)),
              std::future_status::timeout);
  }
}

TEST(Startup, TheTrayMenuOpensTheDashboardAndQuits) {
  Installed installed;
  Start start({"t", "--hidden"});
  ASSERT_TRUE(installed.fake.start(lib::make_app(start.context)));
  ASSERT_EQ(start.daemon_step.wait_for(kWait), std::future_status::ready);

  installed.fake.choose_menu_item("open");
  EXPECT_TRUE(visible(installed.fake));
  // No exit status may be set before quit is chosen.
  EXPECT_FALSE(installed.fake.exit_status());
  installed.fake.choose_menu_item("quit");
  // Quitting runs on a task of the tray's: it installs a downloaded update first.
  EXPECT_TRUE(test::eventually([&] { return installed.fake.exit_status() == 0; }));
}

TEST(Startup, OnlyAnExactHiddenArgumentKeepsTheDashboardHidden) {
  // The flag may stand anywhere among the arguments but must match exactly: a value suffix, a
  // capital letter or extra characters all fail.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"tessarin-desktop"}, false},
      {{"tessarin-desktop", "--hidden"}, true},
      {{"tessarin-desktop", "x", "--hidden", "y"}, true},
      {{"tessarin-desktop", "--hidden=1"}, false},
      {{"tessarin-desktop", "--Hidden"}, false},
      {{"tessarin-desktop", "--hiddenx"}, false},
  };
  for (const auto& [arguments, hidden] : cases)
    EXPECT_EQ(lib::started_hidden(arguments), hidden) << arguments.back();
}

// A dashboard that records what it is asked to do and fails it on request.
struct RecordingDashboard {
  lib::Dashboard dashboard() {
    // Each operation captures this, so the RecordingDashboard must outlive the Dashboard it
    // returns; name is copied into each lambda.
    auto operation = [this](std::string name) {
      return [this, name](shell::Shell&) -> Result<void> {
        calls.push_back(name);
        if (fail) return Error::other(name + " failed.");
        return {};
      };
    };
    return {operation("install"), operation("show"), operation("hide"), operation("on_blur")};
  }

  std::vector<std::string> calls;
  bool fail = false;
};

TEST(RunEvents, EachEventMovesTheDashboardAsItsRowSays) {
  struct Case {
    RunEvent event;
    std::vector<std::string> arguments;
    bool uninstalled;
    bool fail;
    std::vector<std::string> calls;
    bool close_prevented;
    std::optional<int> exit_status;
    std::vector<std::string> warnings;
  };
  const std::vector<std::string> plain{"t"};
  const std::vector<std::string> hidden{"t", "x", "--hidden"};
  // Ready shows unless hidden; Reopen shows even after a hidden start; a close on main hides and
  // prevents the close, unless the uninstall is complete, when it exits with 0; FocusLost folds
  // the dashboard and FocusGained does nothing; each failed call turns into one warning.
  const Case cases[] = {
      {RunEvent(RunEventKind::Ready), plain, false, false, {"show"}, false, {}, {}},
      {RunEvent(RunEventKind::Ready), hidden, false, false, {}, false, {}, {}},
      {RunEvent(RunEventKind::Ready), plain, false, true, {"show"}, false, {},
       {"Could not show the dashboard after startup. | show failed."}},
      {RunEvent(RunEventKind::Reopen), hidden, false, false, {"show"}, false, {}, {}},
      {RunEvent(RunEventKind::Reopen), plain, false, true, {"show"}, false, {},
       {"Could not show the dashboard after application activation. | show failed."}},
      {RunEvent(RunEventKind::CloseRequested, "main"), plain, false, false, {"hide"}, true, {}, {}},
      {RunEvent(RunEventKind::CloseRequested, "main"), plain, false, true, {"hide"}, true, {},
       {"Could not keep the window resident in the menu bar. | hide failed. [main]"}},
      {RunEvent(RunEventKind::CloseRequested, "main"), plain, true, false, {}, false, 0, {}},
      {RunEvent(RunEventKind::FocusLost, "main"), plain, false, false, {"on_blur"}, false, {}, {}},
      {RunEvent(RunEventKind::FocusLost, "main"), plain, false, true, {"on_blur"}, false, {},
       {"Could not fold the dashboard away. | on_blur failed."}},
      {RunEvent(RunEventKind::FocusGained, "main"), plain, false, false, {}, false, {}, {}},
  };
  const test::TempHome home;
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(index);
    RecordingDashboard recording;
    recording.fail = c.fail;
    lib::Context context;
    context.arguments = c.arguments;
    context.dashboard = recording.dashboard();
    // Only the desktop state is supplied, which is all that on_run_event needs for these rows.
    context.managed = std::make_shared<commands::Supplied>();
    context.managed->desktop = std::make_shared<state::DesktopState>(signed_out_session());
    // A completed uninstall turns a close request into a real exit instead of hiding to the menu
    // bar.
    if (c.uninstalled) context.managed->desktop->mark_uninstall_complete();
    test::FakeShell fake;
    const diagnostics::Capture capture("tessarin_desktop_lib=warn");

    // A copy, so close_prevented can be read after the handler has changed it.
    RunEvent event = c.event;
    fake.on_main([&] { lib::on_run_event(fake, event, context); });
    // Runs work the handler queued, such as the exit, before the checks.
    fake.drain();

    EXPECT_EQ(recording.calls, c.calls);
    EXPECT_EQ(event.close_prevented(), c.close_prevented);
    EXPECT_EQ(fake.exit_status(), c.exit_status);
    EXPECT_EQ(warnings(capture), c.warnings);
  }
}

TEST(Startup, ServesTheCommandsFromTheManagedState) {
  Installed installed;
  Start start({"t", "--hidden"});
  ASSERT_TRUE(installed.fake.start(lib::make_app(start.context)));
  ASSERT_EQ(start.daemon_step.wait_for(kWait), std::future_status::ready);

  // The first name differs from "desktop_snapshot" only in case, so the shell refuses it.
  auto unknown = installed.fake.invoke("Desktop_snapshot", Json::object());
  auto refused = installed.fake.invoke("quit_after_uninstall", Json::object());
  ASSERT_EQ(unknown.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(refused.wait_for(kWait), std::future_status::ready);

  const shell::Answer not_served = unknown.get();
  EXPECT_EQ(not_served.kind, shell::Answer::Kind::Refusal);
  EXPECT_EQ(not_served.value, Json(shell::unknown_command_text("Desktop_snapshot")));
  const shell::Answer failed = refused.get();
  // The command is served, so its failure comes back as a command error and not as a refusal.
  EXPECT_EQ(failed.kind, shell::Answer::Kind::CommandError);
  EXPECT_EQ(failed.value.at("message"), "No completed uninstall report is available.");
}

}  // namespace
}  // namespace tessarin::desktop
