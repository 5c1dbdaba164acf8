#pragma once

#include <string>
#include <utility>

namespace tessarin::desktop::shell {

enum class RunEventKind {
  // The loop runs; the window exists and the setup step has succeeded. Delivered once.
  Ready,
  // A window is about to close; the handler may prevent it.
  CloseRequested,
  FocusGained,
  FocusLost,
  // The application was opened again while it runs.
  Reopen,
};

// Delivered to the run-event handler on the main thread.
class RunEvent {
 public:
  explicit RunEvent(RunEventKind kind, std::string window = {})
      : kind_(kind), window_(std::move(window)) {}

  [[nodiscard]] RunEventKind kind() const { return kind_; }
  // The label of the window the event concerns; empty for application events.
  [[nodiscard]] const std::string& window() const { return window_; }

  // Keeps the window open; meaningful for CloseRequested only.
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

 private:
  RunEventKind kind_;
  std::string window_;
  bool close_prevented_ = false;
};

}  // namespace tessarin::desktop::shell
