/*
 * Runs the desktop on GTK. create checks the arguments and the application id, opens the display,
 * claims the calling thread as the main thread, finds the executable and resources, and builds the
 * GtkApplication. run installs SIGINT and SIGTERM handlers and enters GLib's loop. The first
 * activation builds the page and the main window, runs the app's setup and delivers Ready; later
 * activations deliver Reopen. Calls that touch GTK refuse to run off the main thread, while emit
 * and exit post their work and drop it once the shell is destroyed. A restart requested before the
 * loop ends replaces the process with execv.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/autostart.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/save_dialog.hpp"
#include "shell/per_user_install.hpp"
#include "text.hpp"

namespace tessarin::desktop::shell::gtk {
namespace fs = std::filesystem;
namespace {

Error no_display() {
  // An empty variable counts as unset. The message names a display only when one of the two has a
  // value, preferring DISPLAY.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0'))
    return Error::other(
        "tessarin desktop needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is "
        "set.");
  return Error::other(fmt::format("tessarin desktop could not open the display {}.",
                                  debug_quote(x11 != nullptr && *x11 != '\0' ? x11 : wayland)));
}

Result<ShellPaths> shell_paths() {
  std::error_code code;
  // /proc/self/exe resolves to the running binary. Inside a per-user install, the install's
  // stable_executable and its version directory's resources are used; otherwise the resources sit
  // next to the executable.
  fs::path executable = fs::read_symlink("/proc/self/exe", code);
  if (code) return Error::io(code).context("tessarin desktop could not find its own executable.");
  if (auto install = per_user_install::locate(executable))
    return ShellPaths{std::move(install->stable_executable), install->version_dir / "resources",
                      std::move(install->root)};
  fs::path resources = executable.parent_path() / "resources";
  return ShellPaths{std::move(executable), std::move(resources), std::nullopt};
}

}  // namespace

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellOptions options) {
  if (options.arguments.empty()) return Error::other("The shell needs the program's arguments.");
  const std::string& id = options.application_id;
  // An empty id is allowed and gives a non-unique application; an id that is set must pass GLib's
  // validity check.
  if (!id.empty() && !g_application_id_is_valid(id.c_str()))
    return Error::other(fmt::format("{} is not a valid application id.", debug_quote(id)));
  // gtk_init_check fails when no display can be opened, and no_display words the reason from the
  // environment.
  if (!gtk_init_check(nullptr, nullptr)) return no_display();
  claim_main_thread();
  ShellPaths paths = TRY(shell_paths());
  GObjectPtr<GtkApplication> application(
      gtk_application_new(id.empty() ? nullptr : id.c_str(),
                          id.empty() ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS));
  return std::make_unique<GtkShell>(Key(), std::move(options), std::move(paths),
                                    std::move(application));
}

GtkShell::GtkShell(Key, ShellOptions options, ShellPaths paths,
                   GObjectPtr<GtkApplication> application)
    : options_(std::move(options)), paths_(std::move(paths)), application_(std::move(application)) {
  // this is passed as the signal's data, which lets the destructor disconnect every handler by
  // data in one call.
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
}

GtkShell::~GtkShell() {
  // Resetting alive_ first makes any post_here work still queued skip its body instead of touching
  // a destroyed shell.
  alive_.reset();
  g_signal_handlers_disconnect_by_data(application_.get(), this);
  trays_.clear();
  window_.reset();
}

int GtkShell::run(App app) {
  app_ = std::move(app);
  // A terminal's Ctrl+C or the session's SIGTERM ends the loop like the tray's quit, so the
  // window and the page's storage are closed properly.
  std::vector<guint> signal_sources;
  for (const int signal_number : {SIGINT, SIGTERM})
    signal_sources.push_back(g_unix_signal_add(signal_number, on_signal, this));
  // Only the program name: the application reads its own arguments, GApplication none.
  char* program = options_.arguments.front().data();
  const int status = g_application_run(G_APPLICATION(application_.get()), 1, &program);
  // Removed once the loop is over, so on_signal is no longer called with this after run returns.
  for (const guint source : signal_sources) g_source_remove(source);
  trays_.clear();
  window_.reset();
  // When activation never came, the loop's own status is returned and no restart is tried.
  if (!started_) return status;
  // execv returns only on failure; the exit status set through exit is then returned.
  if (restart_requested_) restart_process();
  return exit_status_;
}

gboolean GtkShell::on_signal(gpointer self) {
  guarded([self] { static_cast<GtkShell*>(self)->exit(0); });
  // CONTINUE keeps the handler installed for later signals, and each one posts another exit.
  return G_SOURCE_CONTINUE;
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  guarded([&shell = *static_cast<GtkShell*>(self)] {
    // The first activation starts the shell. Every later one, such as a second launch of a unique
    // application, is delivered as Reopen.
    if (!shell.started_) return shell.start();
    RunEvent reopen(RunEventKind::Reopen);
    shell.deliver(reopen);
  });
}

void GtkShell::start() {
  started_ = true;
  // The application lives in the tray, with or without a visible window.
  g_application_hold(G_APPLICATION(application_.get()));
  PageOptions page_options{
      options_.page_files,
      options_.content_security_policy,
      options_.page_origin,
      options_.page_data_dir,
      options_.developer_extras,
      [this](Invocation invocation) { dispatch(app_.on_invoke, std::move(invocation)); },
      options_.on_navigation_refused,
  };
  Result<std::unique_ptr<PageView>> page = PageView::create(std::move(page_options));
  if (!page) return fail_start(page.error());
  window_ = MainWindow::create(
      application_.get(), options_.window, std::move(*page),
      [this](RunEvent& event) { deliver(event); }, [this] { exit(0); });
  if (app_.setup) {
    // A setup that throws is reported by guarded and replaced by this failed result, so it stops
    // the start just like a returned error.
    const Result<void> setup = guarded(Result<void>(Error::other("The setup step broke off.")),
                                       [this] { return app_.setup(*this); });
    if (!setup) return fail_start(setup.error());
  }
  RunEvent ready(RunEventKind::Ready);
  deliver(ready);
}

void GtkShell::deliver(RunEvent& event) {
  if (app_.on_run_event) app_.on_run_event(*this, event);
}

void GtkShell::fail_start(const Error& error) {
  fmt::print(stderr, "tessarin desktop could not start: {}\n", error.chain());
  exit_status_ = 1;
  // fail_start runs on the main thread, so it quits directly instead of posting through exit.
  g_application_quit(G_APPLICATION(application_.get()));
}

void GtkShell::restart_process() const {
  // Copied so that execv can be given mutable char pointers into the strings; the list ends with
  // the null pointer execv requires.
  std::vector<std::string> arguments = options_.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(paths_.executable.c_str(), argv.data());
  fmt::print(stderr, "tessarin desktop could not restart: {}\n", Error::last_os_error().chain());
}

void GtkShell::post_here(std::function<void()> work) {
  // The weak pointer lets the posted work check whether the shell still exists when the main loop
  // reaches it.
  post_to_main([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void GtkShell::post(std::function<void()> work) {
  // Unlike post_here, this work runs even after the shell is gone.
  post_to_main(std::move(work));
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  // The script is built on the calling thread; only running it waits for the main loop, and it is
  // dropped when no window exists.
  post_here([this, script = bridge_protocol::event_script(event, payload)] {
    if (window_ && window_->exists()) window_->page().run_script(script);
  });
}

void GtkShell::exit(int status) {
  post_here([this, status] {
    exit_status_ = status;
    g_application_quit(G_APPLICATION(application_.get()));
  });
}

void GtkShell::restart() {
  // run reads the flag after the loop ends, so exit's posted quit is what leads to execv.
  restart_requested_ = true;
  exit(0);
}

Result<Window*> GtkShell::window(std::string_view label) {
  if (!on_main_thread()) return off_main_thread("looking up a window");
  // Only the single main window can be found, by its label, and only while it exists.
  if (!window_ || !window_->exists() || window_->label() != label) return window_not_found(label);
  return static_cast<Window*>(window_.get());
}

Result<std::optional<Monitor>> GtkShell::monitor_at(Point point) {
  if (!on_main_thread()) return off_main_thread("a monitor query");
  GdkDisplay* display = gdk_display_get_default();
  const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
  for (int index = 0; index < count; ++index) {
    const Monitor monitor = monitor_record(gdk_display_get_monitor(display, index));
    // Monitors are scanned in GDK's order, and the first whose geometry holds the point is
    // returned. No match gives an empty optional, not an error.
    if (contains(monitor.geometry, point)) return std::optional<Monitor>(monitor);
  }
  return std::optional<Monitor>();
}

Result<Tray*> GtkShell::create_tray(TrayConfig config) {
  if (!on_main_thread()) return off_main_thread("creating the tray");
  // Tray ids must be unique. The indicator id adds a prefix, so a tray with id main becomes
  // tessarin-desktop-main.
  if (tray(config.id) != nullptr)
    return Error::other(fmt::format("A tray {} exists already.", debug_quote(config.id)));
  std::string indicator_id = fmt::format("tessarin-desktop-{}", config.id);
  std::unique_ptr<IndicatorTray> created =
      TRY(IndicatorTray::create(std::move(config), std::move(indicator_id)));
  trays_.push_back(std::move(created));
  return static_cast<Tray*>(trays_.back().get());
}

Tray* GtkShell::tray(std::string_view id) {
  // Off the main thread this returns nullptr, the same as for an unknown id.
  if (!on_main_thread()) return nullptr;
  for (const auto& tray : trays_)
    if (tray->id() == id) return tray.get();
  return nullptr;
}

Result<bool> GtkShell::autostart_enabled() {
  if (!on_main_thread()) return off_main_thread("reading launch at login");
  return autostart::is_enabled(TRY(autostart::entry_path()));
}

Result<void> GtkShell::set_autostart(bool enabled) {
  if (!on_main_thread()) return off_main_thread("changing launch at login");
  const fs::path entry = TRY(autostart::entry_path());
  return enabled ? autostart::enable(entry, paths_.executable) : autostart::disable(entry);
}

void GtkShell::save_file(SaveFileRequest request, SaveFileDone done) {
  // The refusal also goes through done, so a caller waiting on the callback still gets an answer.
  if (!on_main_thread()) return done(off_main_thread("opening the save dialog"));
  // Without an existing window the dialog has no parent.
  GtkWindow* parent = window_ && window_->exists() ? window_->gtk_window() : nullptr;
  run_save_dialog(parent, request, std::move(done));
}

void GtkShell::notify(Notification notification, std::function<void(Result<void>)> done) {
  if (!on_main_thread()) return done(off_main_thread("showing a notification"));
  send_notification(notification, std::move(done));
}

Result<void> GtkShell::open_url(std::string_view url) {
  if (!on_main_thread()) return off_main_thread("opening an address");
  const std::string address(url);
  GError* raw = nullptr;
  // On failure GLib sets raw, which the pointer below frees when this function returns.
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw)) return {};
  const GErrorPtr error(raw);
  return glib_error(error.get(),
                    fmt::format("Could not open {} with the default browser.", debug_quote(url)));
}

WebKitWebView* GtkShell::web_view() const {
  // nullptr when no window exists, so callers must check the result.
  return window_ && window_->exists() ? window_->page().web_view() : nullptr;
}

}  // namespace tessarin::desktop::shell::gtk
