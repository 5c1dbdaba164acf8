/*
 * Builds the tray "main" from a config whose menu, click and shown callbacks share one TrayState,
 * then starts the animator. Menu actions that may block run on tasks of their own, and their
 * failures are only logged. An update offer reaches the main thread through the state's ShellLink
 * and inserts or retitles a menu entry at the front. The returned Installed closes that link and
 * waits for the animator when it is destroyed.
 */
#include "tray/tray.hpp"

#include <fmt/format.h>

#include "client_log/record.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/span.hpp"
#include "runtime/sleep.hpp"
#include "tray/animator.hpp"
#include "tray/dashboard_window.hpp"

namespace tessarin::desktop::tray {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::tray"};

// One id serves both the menu dispatch in on_menu and the inserting or retitling in
// show_update_item, so the two must stay equal.
constexpr std::string_view kUpdateItem = "apply-update";

// A success logs nothing; only a failed outcome becomes a warning carrying its error.
void warn_failed(std::string_view message, const Result<void>& outcome) {
  if (!outcome) TESSARIN_WARN(message, {"error", diagnostics::error(outcome.error())});
}

// Runs `action` on a task of its own; its failure is logged as `failure`.
void start_logged(const std::function<Result<void>()>& action, std::string_view failure) {
  // The action and the message are captured by copy, so the task does not depend on the caller's
  // Actions outliving it.
  runtime::spawn([action, failure] { warn_failed(failure, action()); });
}

void export_logs(const Actions& actions) {
  // The span stays entered until this function returns, which covers the spawn of the export.
  const diagnostics::Span operation = diagnostics::operation(client_log::record::id());
  const diagnostics::Span::Entered inside = operation.enter();
  start_logged(actions.export_logs, "Could not export logs from the tray.");
}

void on_menu(shell::Shell& shell, const std::shared_ptr<TrayState>& state,
             const Actions& actions, std::string_view item) {
  // An item that matches none of these ids is ignored.
  if (item == "open") {
    warn_failed("Could not open the dashboard from the tray.", request_show(shell, state));
  } else if (item == "export-logs") {
    export_logs(actions);
  } else if (item == kUpdateItem) {
    start_logged(actions.apply_update, "Could not apply the update from the tray.");
  } else if (item == "quit") {
    // quit returns nothing, so there is no outcome to log.
    runtime::spawn(actions.quit);
  }
}

void on_click(shell::Shell& shell, const std::shared_ptr<TrayState>& state,
              const shell::TrayClick& click) {
  // Only the left button counts. A left press without a double click is ignored, while a release
  // or a double click toggles the window.
  if (click.button != shell::MouseButton::Left) return;
  if (click.state != shell::ButtonState::Up && !click.double_click) return;
  warn_failed("Could not toggle the dashboard from the tray.", toggle_main_window(shell, state));
}

shell::TrayConfig tray_config(shell::Shell& shell, const std::shared_ptr<TrayState>& state,
                              Actions actions) {
  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  config.tooltip = "tessarin \u2014 agent coordination";
  config.menu = {shell::MenuItem{"open", "Open tessarin"},
                 shell::MenuItem{"export-logs", "Export logs\u2026"}, shell::MenuSeparator{},
                 shell::MenuItem{"quit", "Quit tessarin"}};
  // The shell is held by reference and the state by shared pointer, so every callback keeps the
  // TrayState alive for as long as the tray holds it.
  config.on_menu = [&shell, state, actions = std::move(actions)](std::string_view item) {
    on_menu(shell, state, actions, item);
  };
  config.on_click = [&shell, state](const shell::TrayClick& click) {
    on_click(shell, state, click);
  };
  config.on_shown = [state](bool shown) { state->set_icon_shown(shown); };
  return config;
}

// Without a StatusNotifier host the icon is nowhere to be seen; say once how to get in.
void check_host(shell::Tray& tray) {
  // A failed query is only logged; install carries on either way.
  const Result<bool> hosted = tray.has_host();
  if (!hosted) {
    TESSARIN_WARN("Could not find out whether the session shows tray icons.",
                  {"error", diagnostics::error(hosted.error())});
  } else if (!*hosted) {
    TESSARIN_WARN(
        "The session has no tray host (no org.kde.StatusNotifierWatcher on the session bus): "
        "the tessarin icon and menu are not shown. Open tessarin again to show the dashboard.");
  }
}

// Puts the update entry in front of the menu, or retitles the one offered before.
Result<void> show_update_item(shell::Shell& shell, TrayState::UpdateOffer& offer,
                              const std::string& text) {
  // The message names "main" literally, which matches kTrayId.
  shell::Tray* tray = shell.tray(kTrayId);
  if (tray == nullptr) return Error::other("The tray \"main\" does not exist.");
  // An entry that is already in the menu gets its text changed, so a second version never adds a
  // second entry.
  if (offer.item_inserted) {
    TRY(tray->set_item_text(kUpdateItem, text));
  } else {
    TRY(tray->insert_menu_entry(0, shell::MenuItem{std::string(kUpdateItem), text}));
    offer.item_inserted = true;
  }
  // The separator is tracked on its own, so when only its insert failed earlier, a later offer
  // adds it at index 1 without adding the entry again.
  if (offer.separator_inserted) return {};
  TRY(tray->insert_menu_entry(1, shell::MenuSeparator{}));
  offer.separator_inserted = true;
  return {};
}

void notify_update(shell::Shell& shell, const std::string& version) {
  shell::Notification notification{
      "tessarin update ready",
      fmt::format("Version {} is downloaded. Choose Restart to update in the tessarin menu, or "
                  "it installs when you quit.",
                  version)};
  shell.notify(std::move(notification), [](Result<void> shown) {
    warn_failed("Could not show the update notification.", shown);
  });
}

void offer_on_main(shell::Shell& shell, TrayState& state, const std::string& version) {
  // This runs on the main thread under the update lock, so offers cannot interleave.
  state.with_offered_update([&](TrayState::UpdateOffer& offer) {
    // The same version is offered only once. A failed insert leaves the version unset, so a later
    // offer of that version tries again.
    if (offer.version == version) return;
    const std::string text = fmt::format("Restart to update to {}", version);
    if (const Result<void> shown = show_update_item(shell, offer, text); !shown) {
      warn_failed("Could not offer the update in the menu.", shown);
      return;
    }
    // The version is recorded only once the menu shows it; a notification that fails afterwards
    // does not undo this.
    offer.version = version;
    notify_update(shell, version);
  });
}

}  // namespace

Installed::~Installed() {
  // A moved-from Installed holds a null state and does nothing here.
  if (!state_) return;
  // The link closes first, so pending tray tasks are dropped and sleepers on closing wake before
  // the animator is awaited; the wait's result is discarded.
  state_->link().close();
  if (animator_) (void)std::move(*animator_).wait();
}

Result<Installed> install(shell::Shell& shell, Actions actions, Timings timings) {
  auto state = std::make_shared<TrayState>(shell, timings);
  shell::Tray* tray = TRY(shell.create_tray(tray_config(shell, state, std::move(actions))));
  // A missing tray host only produces a warning; start-up still succeeds.
  check_host(*tray);
  return Installed(state, spawn_animator(state, runtime::sleep_for));
}

void offer_update(const std::shared_ptr<TrayState>& state, std::string version) {
  // After close, post returns false and the offer is dropped without a log.
  state->link().post([state, version = std::move(version)](shell::Shell& shell) {
    offer_on_main(shell, *state, version);
  });
}

}  // namespace tessarin::desktop::tray
