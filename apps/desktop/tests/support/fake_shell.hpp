#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace tessarin::test {

namespace shell = desktop::shell;

using shell::Json;

// A window of the double: plain state that tests set and read.
class FakeWindow final : public shell::Window {
 public:
  FakeWindow(class FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  [[nodiscard]] const std::string& label() const override { return label_; }
  [[nodiscard]] Result<bool> is_visible() override;
  [[nodiscard]] Result<void> show() override;
  [[nodiscard]] Result<void> hide() override;
  [[nodiscard]] Result<void> focus() override;
  [[nodiscard]] Result<shell::Point> outer_position() override;
  [[nodiscard]] Result<void> move_to(std::int32_t x, std::int32_t y) override;
  [[nodiscard]] Result<shell::Size> outer_size() override;
  [[nodiscard]] Result<double> scale_factor() override;
  [[nodiscard]] Result<std::optional<shell::Monitor>> current_monitor() override;

  // Read and set by tests on the double's main thread (FakeShell::on_main).
  bool visible = false;
  shell::Point position;
  shell::Size size{400, 640};
  double scale = 1;
  std::optional<shell::Monitor> monitor;

 private:
  class FakeShell& shell_;
  std::string label_;
};

class FakeTray final : public shell::Tray {
 public:
  FakeTray(class FakeShell& shell, shell::TrayConfig config)
      : shell_(shell), config_(std::move(config)) {
    menu = config_.menu;
  }

  [[nodiscard]] const std::string& id() const override { return config_.id; }
  [[nodiscard]] Result<void> set_frame(std::size_t frame) override;
  [[nodiscard]] Result<void> insert_menu_entry(std::size_t index, shell::MenuEntry entry) override;
  [[nodiscard]] Result<void> set_item_text(std::string_view item_id, std::string text) override;
  [[nodiscard]] bool gives_clicks() const override { return clicks; }
  [[nodiscard]] Result<std::optional<shell::Rect>> icon_rect() override;
  [[nodiscard]] Result<bool> has_host() override;

  [[nodiscard]] const shell::TrayConfig& config() const { return config_; }

  std::vector<shell::MenuEntry> menu;
  std::size_t frame = 0;
  bool clicks = true;
  std::optional<shell::Rect> rect;
  // Changes to the menu fail with this error when it holds one.
  Result<void> menu_answer;
  // The answers to the next menu inserts, one each, before `menu_answer` is asked.
  std::deque<Result<void>> insert_answers;

 private:
  class FakeShell& shell_;
  shell::TrayConfig config_;
};

struct EmittedEvent {
  std::string event;
  Json payload;
};

// The shell for headless tests. Posted work runs, in order, on the double's own "main"
// thread; main-thread operations called from any other thread fail as the real shell's
// do. Every call is recorded as a line of text.
class FakeShell final : public shell::Shell {
 public:
  explicit FakeShell(shell::ShellPaths paths = {"/opt/tessarin/tessarin-desktop",
                                                "/opt/tessarin/resources", std::nullopt});
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;
  ~FakeShell() override;

  // Creates the window "main" hidden, runs the setup step and delivers the ready event,
  // as the real shell does when its loop starts; returns the setup step's outcome.
  Result<void> start(shell::App app);

  // Runs `work` on the main thread and waits for its value; call it from any other thread.
  template <class Work>
  auto on_main(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }
  // Waits until everything posted so far has run.
  void drain();

  // A call from the page, as JSON request text or as name and arguments; the future holds
  // its answer.
  std::future<shell::Answer> invoke_request(std::string request_text);
  std::future<shell::Answer> invoke(std::string command, Json arguments = Json::object());
  // Delivers a run event to the handler; returns whether it prevented a close.
  bool deliver(shell::RunEvent event);
  void choose_menu_item(std::string item_id);
  void click_tray(shell::TrayClick click);
  // A tray host starts or stops showing the tray's icon.
  void show_tray_icon(bool shown);
  void remove_window();

  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  [[nodiscard]] std::optional<int> exit_status() const;
  [[nodiscard]] bool restart_requested() const;
  [[nodiscard]] FakeWindow* main_window() const { return window_.get(); }
  [[nodiscard]] FakeTray* fake_tray() const { return tray_.get(); }

  // Settings for the services' answers; set them before the calls.
  std::vector<shell::Monitor> monitors;
  // The monitor that the window "main" reports once `start` has created it.
  std::optional<shell::Monitor> main_window_monitor;
  bool autostart = false;
  std::optional<std::filesystem::path> save_answer;
  Result<void> notify_answer;
  Result<void> open_url_answer;
  // Whether trays find a tray host in the session.
  Result<bool> tray_host = true;

  void post(std::function<void()> work) override;
  void emit(std::string_view event, const Json& payload) override;
  void exit(int status) override;
  void restart() override;
  [[nodiscard]] const shell::ShellPaths& paths() const override { return paths_; }

  [[nodiscard]] Result<shell::Window*> window(std::string_view label) override;
  [[nodiscard]] Result<std::optional<shell::Monitor>> monitor_at(shell::Point point) override;
  [[nodiscard]] Result<shell::Tray*> create_tray(shell::TrayConfig config) override;
  [[nodiscard]] shell::Tray* tray(std::string_view id) override;
  [[nodiscard]] Result<bool> autostart_enabled() override;
  [[nodiscard]] Result<void> set_autostart(bool enabled) override;
  void save_file(shell::SaveFileRequest request, shell::SaveFileDone done) override;
  void notify(shell::Notification notification, std::function<void(Result<void>)> done) override;
  [[nodiscard]] Result<void> open_url(std::string_view url) override;

  // Records `call`; fails it when made off the main thread.
  Result<void> record_main(std::string call);
  void record(std::string call);

 private:
  void run_queue(std::stop_token stop);

  shell::ShellPaths paths_;
  shell::App app_;
  std::unique_ptr<FakeWindow> window_;
  std::unique_ptr<FakeTray> tray_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> calls_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_status_;
  bool restart_requested_ = false;
  std::jthread main_;  // last: starts after, and stops before, the state above
};

}  // namespace tessarin::test
