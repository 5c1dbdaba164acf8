#pragma once

#include <functional>
#include <mutex>
#include <stop_token>

#include "shell/shell.hpp"

namespace tessarin::desktop::tray {

// How the tray's tasks reach the shell's main thread. Posts go through while the link is
// open; once its owner closes it they are dropped and sleepers on `closing` wake, so a task
// that outlives the tray never touches a shell that is gone.
class ShellLink {
 public:
  explicit ShellLink(shell::Shell& shell) : shell_(&shell) {}
  ShellLink(const ShellLink&) = delete;
  ShellLink& operator=(const ShellLink&) = delete;

  // Thread-safe: runs `work` on the main thread with the shell; false once closed.
  bool post(std::function<void(shell::Shell&)> work);
  // Stop is requested on it when the link closes.
  [[nodiscard]] std::stop_token closing() const { return closing_.get_token(); }
  // Thread-safe; waits for a post under way.
  void close();

 private:
  std::mutex mutex_;
  shell::Shell* shell_;
  std::stop_source closing_;
};

}  // namespace tessarin::desktop::tray
