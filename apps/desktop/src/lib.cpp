#include "lib.hpp"

#include <algorithm>
#include <utility>

#include "build_settings.hpp"
#include "diagnostics/log.hpp"
#include "runtime/panic.hpp"
#include "runtime/task.hpp"
#include "state/desktop_state.hpp"
#include "update/installed_cli.hpp"

namespace tessarin::desktop::lib {
namespace {

namespace fs = std::filesystem;

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib"};
constexpr std::string_view kWindow = "main";

void warn(std::string_view message, const Error& error) {
  TESSARIN_WARN(message, {"error", diagnostics::error(error)});
}

void warn_on_failure(const Result<void>& outcome, std::string_view message) {
  if (!outcome) warn(message, outcome.error());
}

Result<void> show_dashboard(shell::Shell& shell) {
  shell::Window* window = TRY(shell.window(kWindow));
  TRY(window->show());
  return window->focus();
}

Result<void> hide_dashboard(shell::Shell& shell) {
  shell::Window* window = TRY(shell.window(kWindow));
  return window->hide();
}

void on_menu(shell::Shell& shell, std::string_view item) {
  if (item == "open") {
    warn_on_failure(show_dashboard(shell), "Could not open the dashboard from the tray.");
  } else if (item == "quit") {
    shell.exit(0);
  }
}

Result<void> install_tray(shell::Shell& shell) {
  shell::TrayConfig tray;
  tray.id = "main";
  tray.tooltip = "tessarin \u2014 agent coordination";
  tray.menu = {shell::MenuItem{"open", "Open tessarin"}, shell::MenuSeparator{},
               shell::MenuItem{"quit", "Quit tessarin"}};
  tray.on_menu = [&shell](std::string_view item) { on_menu(shell, item); };
  TRY(shell.create_tray(std::move(tray)));
  return {};
}

void on_close(shell::Shell& shell, shell::RunEvent& event, const Context& context) {
  const std::shared_ptr<state::DesktopState>& desktop = context.managed.desktop;
  if (desktop && desktop->uninstall_complete()) return shell.exit(0);
  // The application lives in the menu bar: closing only hides the dashboard.
  event.prevent_close();
  if (const Result<void> hidden = context.dashboard.hide(shell); !hidden)
    TESSARIN_WARN("Could not keep the window resident in the menu bar.",
                  {"window", event.window()}, {"error", diagnostics::error(hidden.error())});
}

}  // namespace

shell::WindowConfig main_window() {
  return shell::WindowConfig{
      .label = std::string(kWindow),
      .title = std::string(kProductName),
      .page = "index.html",
      .width = 400,
      .height = 640,
      .resizable = false,
      .visible = false,
      .decorations = false,
      .transparent = true,
      .always_on_top = true,
      .all_workspaces = true,
      .skip_taskbar = true,
  };
}

bool started_hidden(std::span<const std::string> arguments) {
  return std::ranges::find(arguments, kHiddenArgument) != arguments.end();
}

const semver::Version& app_version() {
  static const semver::Version version = [] {
    Result<semver::Version> parsed = semver::Version::parse(build_settings::kVersion);
    if (!parsed) runtime::panic::panic(parsed.error().chain());
    return std::move(*parsed);
  }();
  return version;
}

Dashboard simple_tray() {
  return Dashboard{
      .install = install_tray,
      .show = show_dashboard,
      .hide = hide_dashboard,
      .on_blur = hide_dashboard,
  };
}

Result<void> setup(shell::Shell& shell, Context& context) {
  // The accessory role of a menu-bar application is the window's skip-taskbar hint here.
  TRY(context.dashboard.install(shell));
  std::shared_ptr<state::DesktopState> desktop = TRY(state::DesktopState::create());
  fs::path bundled_cli = TRY(update::bundled_cli(shell.paths().resource_dir));

  context.managed.desktop = std::move(desktop);
  context.managed.bundled_cli = std::move(bundled_cli);
  // Detached: the task ends by itself and nothing waits for it.
  (void)runtime::spawn([resource_dir = shell.paths().resource_dir,
                        ensure_running = context.ensure_running] {
    startup_task(resource_dir, ensure_running);
  });
  return {};
}

void startup_task(const fs::path& resource_dir, const std::function<void()>& ensure_running) {
  update::refresh_installed_cli(resource_dir, app_version());
  if (ensure_running) ensure_running();
}

void on_run_event(shell::Shell& shell, shell::RunEvent& event, const Context& context) {
  switch (event.kind()) {
    case shell::RunEventKind::Ready:
      if (started_hidden(context.arguments)) return;
      return warn_on_failure(context.dashboard.show(shell),
                             "Could not show the dashboard after startup.");
    case shell::RunEventKind::Reopen:
      return warn_on_failure(context.dashboard.show(shell),
                             "Could not show the dashboard after application activation.");
    case shell::RunEventKind::CloseRequested: return on_close(shell, event, context);
    case shell::RunEventKind::FocusLost:
      return warn_on_failure(context.dashboard.on_blur(shell), "Could not fold the dashboard away.");
    case shell::RunEventKind::FocusGained: return;
  }
}

shell::App make_app(std::shared_ptr<Context> context) {
  shell::App app;
  app.setup = [context](shell::Shell& shell) { return setup(shell, *context); };
  app.on_run_event = [context](shell::Shell& shell, shell::RunEvent& event) {
    on_run_event(shell, event, *context);
  };
  // The dashboard's commands come with the command layer; until then every call is refused
  // as unknown.
  app.on_invoke = [](shell::Invocation&) { return false; };
  return app;
}

}  // namespace tessarin::desktop::lib
