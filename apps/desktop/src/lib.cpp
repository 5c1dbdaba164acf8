/*
 * Wires the desktop application onto the shell. `make_app` installs setup, run-event and invoke
 * handlers that share one `Context`. Setup installs the tray through the `Dashboard` functions and
 * builds the desktop state, daemon controller and update state into `Context::managed`, then
 * starts the start-up task and the watches. Commands are served from `managed` once it is filled.
 * The tray menu reaches it through a weak pointer and answers "still starting" until then.
 * `stop_background_work` must run after the loop.
 */
#include "lib.hpp"

#include <algorithm>
#include <utility>

#include "build_settings.hpp"
#include "diagnostics/log.hpp"
#include "runtime/panic.hpp"
#include "runtime/task.hpp"
#include "activity/activity_state.hpp"
#include "activity/watch.hpp"
#include "commands/commands.hpp"
#include "commands/supplied.hpp"
#include "logs/export.hpp"
#include "service/daemon_controller.hpp"
#include "state/desktop_state.hpp"
#include "tray/dashboard_window.hpp"
#include "tray/tray.hpp"
#include "update/state.hpp"
#include "update/watch.hpp"
#include "update/installed_cli.hpp"

namespace tessarin::desktop::lib {
namespace {

namespace fs = std::filesystem;

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib"};
constexpr std::string_view kWindow = "main";

void warn(std::string_view message, const Error& error) {
  TESSARIN_WARN(message, {"error", diagnostics::error(error)});
}

// Only failures are logged; a success passes silently.
void warn_on_failure(const Result<void>& outcome, std::string_view message) {
  if (!outcome) warn(message, outcome.error());
}

// Held weakly because the context owns the dashboard, whose installed tray holds these actions; a
// strong pointer would make a cycle. The result is null both when the context is gone and before
// setup has filled `managed`.
std::shared_ptr<const commands::Supplied> managed(const std::weak_ptr<const Context>& context) {
  const std::shared_ptr<const Context> held = context.lock();
  return held ? held->managed : nullptr;
}

// A missing desktop state counts as not uninstalled.
bool uninstalled(const commands::Supplied& managed) {
  return managed.desktop && managed.desktop->uninstall_complete();
}

// What the tray menu starts; each runs on a task of the tray's.
tray::Actions tray_actions(shell::Shell& shell, std::weak_ptr<const Context> context) {
  return tray::Actions{
      .export_logs = [&shell, context]() -> Result<void> {
        const std::shared_ptr<const commands::Supplied> state = managed(context);
        // Before setup has filled the managed state, or when no tray was installed, the export
        // fails at once instead of waiting.
        if (!state || !state->tray) return Error::other("tessarin desktop is still starting.");
        const std::shared_ptr<tray::TrayState> tray = state->tray;
        // The export gets the tray's dialog flag, which the blur rule reads, and a way to bring
        // the dashboard back up.
        TRY(logs::export_with_dialog(logs::ExportContext{
            shell, tray->dialog_flag(), [&shell, tray] { return tray::request_show(shell, tray); }}));
        return {};
      },
      .apply_update = [&shell, context]() -> Result<void> {
        const std::shared_ptr<const commands::Supplied> state = managed(context);
        if (!state || !state->update) return Error::other("tessarin desktop is still starting.");
        // The uninstall check is passed as a callback, so it is read when the update routine asks
        // rather than now.
        return update::apply(shell, *state->update, update::compiled_in_updater(shell.paths()),
                             [state] { return uninstalled(*state); });
      },
      .quit = [&shell, context] {
        const std::shared_ptr<const commands::Supplied> state = managed(context);
        // Without managed or update state, quitting simply ends the process with status 0.
        if (!state || !state->update) return shell.exit(0);
        update::quit(shell, *state->update, update::compiled_in_updater(shell.paths()),
                     [state] { return uninstalled(*state); });
      },
  };
}

void on_close(shell::Shell& shell, shell::RunEvent& event, const Context& context) {
  // Once an uninstall has completed, closing ends the process instead of hiding the window.
  if (context.managed && uninstalled(*context.managed)) return shell.exit(0);
  // The application lives in the menu bar: closing only hides the dashboard.
  event.prevent_close();
  // A failed hide is only logged; the close stays prevented.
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
  // Parsed once, on first use; C++ makes this static's initialisation thread-safe. A compiled-in
  // version that does not parse panics instead of returning.
  static const semver::Version version = [] {
    Result<semver::Version> parsed = semver::Version::parse(build_settings::kVersion);
    if (!parsed) runtime::panic::panic(parsed.error().chain());
    return std::move(*parsed);
  }();
  return version;
}

Dashboard tray_dashboard(std::weak_ptr<const Context> context) {
  // Shared by every copy of the returned functions, so all of them see the tray once `install` has
  // run; until then it is empty.
  auto installed = std::make_shared<std::optional<tray::Installed>>();
  auto state = [installed]() -> std::shared_ptr<tray::TrayState> {
    return installed->has_value() ? (*installed)->state() : nullptr;
  };
  // Each action is wrapped so that, before `install`, it fails with an error instead of touching a
  // null tray.
  auto with_state = [state](auto action) {
    return [state, action](shell::Shell& shell) -> Result<void> {
      const std::shared_ptr<tray::TrayState> tray = state();
      if (!tray) return Error::other("The tray is not installed.");
      return action(shell, tray);
    };
  };
  return Dashboard{
      .install = [installed, context](shell::Shell& shell) -> Result<void> {
        // An install failure propagates; a second install replaces the first tray.
        installed->emplace(TRY(tray::install(shell, tray_actions(shell, context))));
        return {};
      },
      .show = with_state([](shell::Shell& shell, const std::shared_ptr<tray::TrayState>& tray) {
        return tray::request_show(shell, tray);
      }),
      .hide = with_state([](shell::Shell& shell, const std::shared_ptr<tray::TrayState>& tray) {
        return tray::hide_main_window(shell, *tray);
      }),
      .on_blur = with_state([](shell::Shell& shell, const std::shared_ptr<tray::TrayState>& tray) {
        return tray::on_blur(shell, *tray);
      }),
      .tray_state = state,
  };
}

Result<void> setup(shell::Shell& shell, Context& context) {
  // The accessory role of a menu-bar application is the window's skip-taskbar hint here.
  TRY(context.dashboard.install(shell));
  // `tray_state` may be empty in a caller-built dashboard, and then `tray` is null; the busy and
  // update callbacks below check for this.
  const std::shared_ptr<tray::TrayState> tray =
      context.dashboard.tray_state ? context.dashboard.tray_state() : nullptr;
  auto activity = std::make_shared<activity::ActivityState>();
  std::shared_ptr<activity::WatchHandle> activity_watch;
  if (context.watches) {
    activity_watch = activity::spawn_watch(shell, activity, [tray](bool busy) {
      if (tray) tray->set_busy(busy);
    });
  }
  // An error here or below ends setup before `managed` is filled, so commands keep seeing every
  // supplied value missing.
  std::shared_ptr<state::DesktopState> desktop =
      TRY(context.desktop_state ? context.desktop_state() : state::DesktopState::create());
  fs::path bundled_cli = TRY(update::bundled_cli(shell.paths().resource_dir));

  // The controller is shared between the managed state and the default `ensure_running` below.
  auto controller = std::make_shared<service::DaemonController>(desktop->session(), bundled_cli);
  auto update = std::make_shared<update::UpdateState>();
  // Filled only after every step that can fail has passed.
  context.managed = std::make_shared<commands::Supplied>(commands::Supplied{
      .shell = &shell,
      .desktop = std::move(desktop),
      .controller = controller,
      .update = update,
      .activity = std::move(activity),
      .activity_watch = std::move(activity_watch),
      .tray = tray,
  });
  context.bundled_cli = std::move(bundled_cli);
  std::function<void()> ensure_running = context.ensure_running;
  if (!ensure_running) ensure_running = [controller] { controller->ensure_running(); };
  // Detached: the task ends by itself and nothing waits for it.
  (void)runtime::spawn([resource_dir = shell.paths().resource_dir, ensure_running] {
    startup_task(resource_dir, ensure_running);
  });
  if (context.watches) {
    update::spawn_watch(shell, update, [tray](const std::string& version) {
      if (tray) tray::offer_update(tray, version);
    });
  }
  return {};
}

void startup_task(const fs::path& resource_dir, const std::function<void()>& ensure_running) {
  update::refresh_installed_cli(resource_dir, app_version());
  // An empty function is skipped.
  if (ensure_running) ensure_running();
}

void on_run_event(shell::Shell& shell, shell::RunEvent& event, const Context& context) {
  switch (event.kind()) {
    case shell::RunEventKind::Ready:
      // A hidden launch leaves the window hidden, as it was created.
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

void stop_background_work(Context& context) {
  // Each part is checked separately, because setup may have stopped before filling `managed` or
  // its watches.
  if (context.managed && context.managed->activity_watch) context.managed->activity_watch->stop();
  if (context.managed && context.managed->update) context.managed->update->stop_watch();
  // The dashboard's functions hold the installed tray; dropping them joins its animator.
  context.dashboard = Dashboard{};
}

shell::App make_app(std::shared_ptr<Context> context) {
  shell::App app;
  app.setup = [context](shell::Shell& shell) { return setup(shell, *context); };
  app.on_run_event = [context](shell::Shell& shell, shell::RunEvent& event) {
    on_run_event(shell, event, *context);
  };
  // The handler runs on the main thread, as the setup step does, so it sees the managed state
  // as soon as the step has filled it.
  app.on_invoke = [context, serve = shell::InvokeHandler()](shell::Invocation& invocation) mutable {
    // Once the handler is cached, every later call goes straight to it.
    if (serve) return serve(invocation);
    if (!context->managed)  // a call before the setup step: every supplied value is missing
      return commands::invoke_handler(std::make_shared<const commands::Supplied>())(invocation);
    // Cached only once `managed` exists, so calls made before setup never pin the empty supplied
    // values.
    serve = commands::invoke_handler(context->managed);
    return serve(invocation);
  };
  return app;
}

}  // namespace tessarin::desktop::lib
