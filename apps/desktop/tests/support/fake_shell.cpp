/*
 * Implements the headless shell double. FakeShell owns a worker thread that runs posted work from
 * a queue, in order. on_main posts a task and blocks on its future, so start, deliver and the tray
 * and window helpers run their handlers on that thread, as the real shell would. Window, tray and
 * service methods record a line of text through record_main, which fails them when they are called
 * off that thread, and then read or change plain fields that tests set. Page calls pass through
 * the bridge protocol into the invoke handler and resolve a future. Emitted events and exit
 * statuses are stored by posted work, so they keep the main thread's order.
 */
#include "support/fake_shell.hpp"

#include <fmt/format.h>

#include "shell/bridge_protocol.hpp"

namespace tessarin::test {

using shell::Answer;
using shell::RunEvent;

Result<bool> FakeWindow::is_visible() {
  TRY(shell_.record_main(fmt::format("window {} is_visible", label_)));
  return visible;
}

Result<void> FakeWindow::show() {
  TRY(shell_.record_main(fmt::format("window {} show", label_)));
  visible = true;
  return {};
}

Result<void> FakeWindow::hide() {
  TRY(shell_.record_main(fmt::format("window {} hide", label_)));
  visible = false;
  return {};
}

Result<void> FakeWindow::focus() {
  return shell_.record_main(fmt::format("window {} focus", label_));
}

Result<shell::Point> FakeWindow::outer_position() {
  TRY(shell_.record_main(fmt::format("window {} outer_position", label_)));
  return position;
}

Result<void> FakeWindow::move_to(std::int32_t x, std::int32_t y) {
  TRY(shell_.record_main(fmt::format("window {} move_to {} {}", label_, x, y)));
  position = shell::Point{static_cast<double>(x), static_cast<double>(y)};
  return {};
}

Result<shell::Size> FakeWindow::outer_size() {
  TRY(shell_.record_main(fmt::format("window {} outer_size", label_)));
  return size;
}

Result<double> FakeWindow::scale_factor() {
  TRY(shell_.record_main(fmt::format("window {} scale_factor", label_)));
  return scale;
}

Result<std::optional<shell::Monitor>> FakeWindow::current_monitor() {
  TRY(shell_.record_main(fmt::format("window {} current_monitor", label_)));
  return monitor;
}

Result<void> FakeTray::set_frame(std::size_t new_frame) {
  TRY(shell_.record_main(fmt::format("tray {} set_frame {}", id(), new_frame)));
  // The call is recorded before the range check, so a rejected frame still shows in calls().
  if (new_frame >= shell::kTrayFrameCount) return Error::other("No such tray frame.");
  frame = new_frame;
  return {};
}

Result<void> FakeTray::insert_menu_entry(std::size_t index, shell::MenuEntry entry) {
  const auto* item = std::get_if<shell::MenuItem>(&entry);
  TRY(shell_.record_main(
      fmt::format("tray {} insert {} {}", id(), index, item != nullptr ? item->id : "separator")));
  // A queued answer is used up by this insert before `menu_answer` is checked; when it fails, the
  // menu is left unchanged.
  if (!insert_answers.empty()) {
    const Result<void> answer = std::move(insert_answers.front());
    insert_answers.pop_front();
    TRY(answer);
  }
  TRY(menu_answer);
  // An index past the end appends: for example, index 7 on a menu of three entries inserts at
  // position 3.
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(std::min(index, menu.size())),
              std::move(entry));
  return {};
}

Result<void> FakeTray::set_item_text(std::string_view item_id, std::string text) {
  TRY(shell_.record_main(fmt::format("tray {} set_item_text {} {}", id(), item_id, text)));
  TRY(menu_answer);
  // Only the first item with the id is changed; an unknown id fails after the call has been
  // recorded.
  for (shell::MenuEntry& entry : menu) {
    auto* item = std::get_if<shell::MenuItem>(&entry);
    if (item != nullptr && item->id == item_id) {
      item->text = std::move(text);
      return {};
    }
  }
  return Error::other(fmt::format("The tray menu has no item {}.", item_id));
}

Result<std::optional<shell::Rect>> FakeTray::icon_rect() {
  TRY(shell_.record_main(fmt::format("tray {} icon_rect", id())));
  return rect;
}

Result<bool> FakeTray::has_host() {
  TRY(shell_.record_main(fmt::format("tray {} has_host", id())));
  // Returns the shell-wide `tray_host`, which a test can set to an error.
  return shell_.tray_host;
}

FakeShell::FakeShell(shell::ShellPaths paths)
    : paths_(std::move(paths)), main_([this](std::stop_token stop) { run_queue(stop); }) {}

FakeShell::~FakeShell() {
  // Drains first, so work posted earlier still runs while every member is alive; only then is the
  // worker stopped, woken and joined.
  drain();
  main_.request_stop();
  wake_.notify_all();
  main_.join();
}

void FakeShell::run_queue(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    // The wait also returns when a stop is requested. Queued work is still taken first, and only
    // an empty queue ends the loop.
    wake_.wait(lock, stop, [this] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stop requested
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while the work runs, so the work can post, record or read state without
    // blocking on mutex_.
    lock.unlock();
    work();
    lock.lock();
  }
}

void FakeShell::post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void FakeShell::drain() {
  // Must be called from a thread other than the worker, which would otherwise wait on itself.
  on_main([] {});
}

Result<void> FakeShell::start(shell::App app) {
  return on_main([this, app = std::move(app)]() mutable -> Result<void> {
    app_ = std::move(app);
    window_ = std::make_unique<FakeWindow>(*this, "main");
    window_->monitor = main_window_monitor;
    // When setup fails, start returns its error and no ready event is delivered.
    if (app_.setup) TRY(app_.setup(*this));
    RunEvent ready(shell::RunEventKind::Ready);
    if (app_.on_run_event) app_.on_run_event(*this, ready);
    return {};
  });
}

std::future<Answer> FakeShell::invoke_request(std::string request_text) {
  // The promise is shared because the posted lambda must be copyable to fit in std::function.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = answer->get_future();
  post([this, answer, text = std::move(request_text)] {
    shell::Reply reply([answer](Answer given) { answer->set_value(std::move(given)); });
    if (auto invocation = shell::bridge_protocol::read_invocation(text, std::move(reply)))
      shell::dispatch(app_.on_invoke, std::move(*invocation));
  });
  return future;
}

std::future<Answer> FakeShell::invoke(std::string command, Json arguments) {
  // Builds the same {command, args} envelope that the page's bridge script sends.
  Json request = {{"command", std::move(command)}, {"args", std::move(arguments)}};
  return invoke_request(request.dump());
}

bool FakeShell::deliver(RunEvent event) {
  // Capturing `event` by reference works because on_main waits for the lambda; the handler's close
  // prevention is read back afterwards.
  return on_main([this, &event] {
    if (app_.on_run_event) app_.on_run_event(*this, event);
    return event.close_prevented();
  });
}

void FakeShell::choose_menu_item(std::string item_id) {
  // Does nothing when no tray exists or its config has no handler for this action.
  on_main([this, &item_id] {
    if (tray_ && tray_->config().on_menu) tray_->config().on_menu(item_id);
  });
}

void FakeShell::click_tray(shell::TrayClick click) {
  on_main([this, click] {
    if (tray_ && tray_->config().on_click) tray_->config().on_click(click);
  });
}

void FakeShell::show_tray_icon(bool shown) {
  on_main([this, shown] {
    if (tray_ && tray_->config().on_shown) tray_->config().on_shown(shown);
  });
}

void FakeShell::remove_window() {
  on_main([this] { window_.reset(); });
}

std::vector<std::string> FakeShell::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<EmittedEvent> FakeShell::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeShell::exit_status() const {
  const std::lock_guard lock(mutex_);
  return exit_status_;
}

bool FakeShell::restart_requested() const {
  const std::lock_guard lock(mutex_);
  return restart_requested_;
}

void FakeShell::record(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<void> FakeShell::record_main(std::string call) {
  // Calls from test threads are recorded with a prefix and fail as the real shell's off-main calls
  // do.
  if (std::this_thread::get_id() != main_.get_id()) {
    record("off the main thread: " + call);
    return shell::off_main_thread(call);
  }
  record(std::move(call));
  return {};
}

void FakeShell::emit(std::string_view event, const Json& payload) {
  // Recorded at once on the calling thread; the event is stored only when the queue reaches it, so
  // events() can lag calls().
  record(fmt::format("emit {}", event));
  // Delivered through the main thread, like the real shell's, so order is the same.
  post([this, event = std::string(event), payload] {
    const std::lock_guard lock(mutex_);
    events_.push_back(EmittedEvent{event, payload});
  });
}

void FakeShell::exit(int status) {
  record(fmt::format("exit {}", status));
  post([this, status] {
    const std::lock_guard lock(mutex_);
    // Only the first status is kept: exit(0) followed by exit(2) leaves 0.
    if (!exit_status_) exit_status_ = status;
  });
}

void FakeShell::restart() {
  // Unlike exit, the flag is set at once rather than posted.
  record("restart");
  const std::lock_guard lock(mutex_);
  restart_requested_ = true;
}

Result<shell::Window*> FakeShell::window(std::string_view label) {
  TRY(record_main(fmt::format("window {}", label)));
  // Only the single window created by start can be found; after remove_window, every label fails.
  if (!window_ || window_->label() != label) return shell::window_not_found(label);
  return static_cast<shell::Window*>(window_.get());
}

Result<std::optional<shell::Monitor>> FakeShell::monitor_at(shell::Point point) {
  TRY(record_main(fmt::format("monitor_at {} {}", point.x, point.y)));
  for (const shell::Monitor& monitor : monitors)
    if (shell::contains(monitor.geometry, point)) return std::optional<shell::Monitor>(monitor);
  return std::optional<shell::Monitor>();
}

Result<shell::Tray*> FakeShell::create_tray(shell::TrayConfig config) {
  TRY(record_main(fmt::format("create_tray {}", config.id)));
  if (tray_) return Error::other("A tray exists already.");
  tray_ = std::make_unique<FakeTray>(*this, std::move(config));
  return static_cast<shell::Tray*>(tray_.get());
}

shell::Tray* FakeShell::tray(std::string_view id) {
  // Off the main thread this returns null, just as it does for an unknown id.
  if (!record_main(fmt::format("tray {}", id))) return nullptr;
  return tray_ && tray_->id() == id ? tray_.get() : nullptr;
}

Result<bool> FakeShell::autostart_enabled() {
  TRY(record_main("autostart_enabled"));
  return autostart;
}

Result<void> FakeShell::set_autostart(bool enabled) {
  TRY(record_main(fmt::format("set_autostart {}", enabled)));
  autostart = enabled;
  return {};
}

void FakeShell::save_file(shell::SaveFileRequest request, shell::SaveFileDone done) {
  // Off the main thread, `done` runs at once with the error. Otherwise it is posted with
  // `save_answer` copied now, so later changes to that field do not affect this call.
  const Result<void> here = record_main(fmt::format("save_file {}", request.suggested_name));
  if (!here) return done(here.error());
  post([done = std::move(done), answer = save_answer] { done(answer); });
}

void FakeShell::notify(shell::Notification notification, std::function<void(Result<void>)> done) {
  const Result<void> here =
      record_main(fmt::format("notify {} | {}", notification.title, notification.body));
  if (!here) return done(here.error());
  post([done = std::move(done), answer = notify_answer] { done(answer); });
}

Result<void> FakeShell::open_url(std::string_view url) {
  TRY(record_main(fmt::format("open_url {}", url)));
  return open_url_answer;
}

}  // namespace tessarin::test
