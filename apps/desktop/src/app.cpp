/*
 * Builds the desktop application's shell setup: a tray menu that opens the dashboard or quits, and
 * a run-event handler. That handler shows the dashboard at startup and on reopen, and turns window
 * closes into hides. make installs install_tray as setup and on_run_event as the event callback.
 * Failures to show or hide are printed to stderr, not returned.
 */
#include "app.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace tessarin::desktop::app {
namespace {

constexpr std::string_view kWindow = "main";

// Writes the message and the whole error chain to stderr; the callers report failures this way and
// go on.
void warn(std::string_view message, const Error& error) {
  fmt::print(stderr, "{} {}\n", message, error.chain());
}

// Stops at the first step that fails: finding the window, showing it, or focusing it.
Result<void> show_dashboard(shell::Shell& shell) {
  shell::Window* window = TRY(shell.window(kWindow));
  TRY(window->show());
  return window->focus();
}

// Menu ids other than open and quit are ignored.
void on_menu(shell::Shell& shell, std::string_view item) {
  if (item == "open") {
    const Result<void> shown = show_dashboard(shell);
    if (!shown) warn("Could not open the dashboard from the tray.", shown.error());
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
  // Captures the shell by reference, so the shell must outlive the tray.
  tray.on_menu = [&shell](std::string_view item) { on_menu(shell, item); };
  TRY(shell.create_tray(std::move(tray)));
  return {};
}

void on_run_event(shell::Shell& shell, shell::RunEvent& event, bool hidden) {
  switch (event.kind()) {
    case shell::RunEventKind::Ready:
      // When started with --hidden, the window, which is created invisible, stays hidden until the
      // tray or a reopen shows it.
      if (hidden) return;
      if (const Result<void> shown = show_dashboard(shell); !shown)
        warn("Could not show the dashboard after startup.", shown.error());
      return;
    case shell::RunEventKind::Reopen:
      if (const Result<void> shown = show_dashboard(shell); !shown)
        warn("Could not show the dashboard after application activation.", shown.error());
      return;
    case shell::RunEventKind::CloseRequested: {
      // The application lives in the tray: closing only hides the dashboard.
      event.prevent_close();
      const Result<shell::Window*> window = shell.window(kWindow);
      // A failed window lookup becomes the hide's error, so both failures reach the same warning.
      const Result<void> hidden_now = window ? (*window)->hide() : Result<void>(window.error());
      if (!hidden_now) warn("Could not keep the window resident in the menu bar.", hidden_now.error());
      return;
    }
    // Focus changes need no action.
    case shell::RunEventKind::FocusGained:
    case shell::RunEventKind::FocusLost: return;
  }
}

}  // namespace

shell::WindowConfig main_window() {
  return shell::WindowConfig{
      .label = std::string(kWindow),
      .title = "Tessarin",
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

// Only an exact match counts: "--hidden=1" does not.
bool started_hidden(std::span<const std::string> arguments) {
  return std::ranges::find(arguments, kHiddenArgument) != arguments.end();
}

shell::App make(bool hidden) {
  shell::App app;
  app.setup = install_tray;
  // hidden is captured by value because the callback outlives make's call.
  app.on_run_event = [hidden](shell::Shell& shell, shell::RunEvent& event) {
    on_run_event(shell, event, hidden);
  };
  // The dashboard's commands come with the command layer; until then every call is refused
  // as unknown.
  app.on_invoke = [](shell::Invocation&) { return false; };
  return app;
}

}  // namespace tessarin::desktop::app
