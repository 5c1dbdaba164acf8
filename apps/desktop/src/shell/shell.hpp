#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "shell/geometry.hpp"
#include "shell/invoke.hpp"
#include "shell/run_event.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace tessarin::desktop::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.zip"
};

struct SaveFileRequest {
  std::string title;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

// The chosen path, or none when the user cancelled. A location without a local path comes as
// its address, which is no absolute path.
using SaveFileDone = std::function<void(Result<std::optional<std::filesystem::path>>)>;

struct Notification {
  std::string title;
  std::string body;
};

struct ShellPaths {
  // What starts the application again (restart, launch at login): in the per-user install,
  // the stable path through its `current` link, which follows installed updates.
  std::filesystem::path executable;
  // Where the files that ship beside the application (the command-line tool's copy) lie.
  std::filesystem::path resource_dir;
  // The per-user install's root when the application runs from one; only such an install
  // updates itself.
  std::optional<std::filesystem::path> install_root{};
};

class Shell;

// What the application hands the shell when the loop starts. All three are called on the
// main thread.
struct App {
  // Runs once, after the window has been created and before the ready event; an error ends
  // the process.
  std::function<Result<void>(Shell&)> setup;
  std::function<void(Shell&, RunEvent&)> on_run_event;
  InvokeHandler on_invoke;
};

// The platform under the desktop application: its window, tray, page bridge and desktop
// services. GTK owns the main thread; the operations marked thread-safe may be called from
// anywhere, every other one only on the main thread (elsewhere it fails or does nothing).
class Shell {
 public:
  virtual ~Shell() = default;

  // Thread-safe: runs `work` on the main thread, in posting order.
  virtual void post(std::function<void()> work) = 0;
  // Thread-safe: pushes an event to the page. Events emitted from one thread reach the
  // page in that order.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Thread-safe: ends the loop; the process exits with `status`.
  virtual void exit(int status) = 0;
  // Thread-safe: ends the loop and starts the application again with the same arguments.
  virtual void restart() = 0;
  // Thread-safe.
  [[nodiscard]] virtual const ShellPaths& paths() const = 0;

  // The shell's window-not-found error when no window has the label.
  [[nodiscard]] virtual Result<Window*> window(std::string_view label) = 0;
  // The monitor whose area holds `point`, if any.
  [[nodiscard]] virtual Result<std::optional<Monitor>> monitor_at(Point point) = 0;

  [[nodiscard]] virtual Result<Tray*> create_tray(TrayConfig config) = 0;
  // None until a tray with the id exists.
  [[nodiscard]] virtual Tray* tray(std::string_view id) = 0;

  // Launch at login, starting the application with "--hidden".
  [[nodiscard]] virtual Result<bool> autostart_enabled() = 0;
  [[nodiscard]] virtual Result<void> set_autostart(bool enabled) = 0;

  // Asks for a path to save to; `done` runs on the main thread once the user has answered.
  virtual void save_file(SaveFileRequest request, SaveFileDone done) = 0;
  // Shows a desktop notification; `done` runs on the main thread with the outcome.
  virtual void notify(Notification notification, std::function<void(Result<void>)> done) = 0;
  // Opens `url` with the user's default handler.
  [[nodiscard]] virtual Result<void> open_url(std::string_view url) = 0;
};

[[nodiscard]] Error window_not_found(std::string_view label);
[[nodiscard]] Error off_main_thread(std::string_view operation);

}  // namespace tessarin::desktop::shell
