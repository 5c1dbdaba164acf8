#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/gtk/glib.hpp"
#include "shell/gtk/indicator_tray.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/page_server.hpp"
#include "shell/shell.hpp"

namespace tessarin::desktop::shell::gtk {

struct ShellOptions {
  // The process's arguments, argv[0] first; a restart starts the program with them again.
  std::vector<std::string> arguments;
  // Makes the application single-instance: opening it again reopens the running one. Empty
  // lets every start run on its own.
  std::string application_id;
  WindowConfig window;
  page_server::PageLookup page_files;
  std::string content_security_policy;
  // Where the page comes from: its own origin, served from `page_files`, or a server's.
  std::string page_origin = std::string(page_server::kOrigin);
  // Where the page's local storage and other site data live.
  std::filesystem::path page_data_dir;
  bool developer_extras = false;
  std::function<void(std::string_view uri)> on_navigation_refused;
};

// The shell on GTK 3 and WebKitGTK 4.1, with the tray through libayatana-appindicator.
class GtkShell final : public Shell {
 private:
  // Only `create` makes one; the key lets it use std::make_unique.
  struct Key {
    explicit Key() = default;
  };

 public:
  GtkShell(Key, ShellOptions options, ShellPaths paths, GObjectPtr<GtkApplication> application);
  // Fails when no display can be opened. Call on the thread that will run the loop.
  [[nodiscard]] static Result<std::unique_ptr<GtkShell>> create(ShellOptions options);

  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override;

  // Runs the loop until the application exits; returns the exit status. A restart request
  // replaces the process and does not return.
  [[nodiscard]] int run(App app);

  void post(std::function<void()> work) override;
  void emit(std::string_view event, const Json& payload) override;
  void exit(int status) override;
  void restart() override;
  [[nodiscard]] const ShellPaths& paths() const override { return paths_; }

  [[nodiscard]] Result<Window*> window(std::string_view label) override;
  [[nodiscard]] Result<std::optional<Monitor>> monitor_at(Point point) override;
  [[nodiscard]] Result<Tray*> create_tray(TrayConfig config) override;
  [[nodiscard]] Tray* tray(std::string_view id) override;
  [[nodiscard]] Result<bool> autostart_enabled() override;
  [[nodiscard]] Result<void> set_autostart(bool enabled) override;
  void save_file(SaveFileRequest request, SaveFileDone done) override;
  void notify(Notification notification, std::function<void(Result<void>)> done) override;
  [[nodiscard]] Result<void> open_url(std::string_view url) override;

  // The window's web view, for checks of the page itself.
  [[nodiscard]] WebKitWebView* web_view() const;

 private:
  static void on_activate(GApplication* application, gpointer self);
  static gboolean on_signal(gpointer self);
  void start();
  void deliver(RunEvent& event);
  void fail_start(const Error& error);
  void restart_process() const;
  // Runs `work` on the main thread if the shell still exists then.
  void post_here(std::function<void()> work);

  ShellOptions options_;
  ShellPaths paths_;
  GObjectPtr<GtkApplication> application_;
  App app_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::unique_ptr<IndicatorTray>> trays_;
  // Closures queued on the main loop check this before touching the shell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool started_ = false;
  int exit_status_ = 0;
  std::atomic<bool> restart_requested_ = false;
};

}  // namespace tessarin::desktop::shell::gtk
