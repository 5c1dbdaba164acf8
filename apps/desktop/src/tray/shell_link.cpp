/*
 * ShellLink posts and closes under one mutex, so once close returns no posted work reaches the
 * shell.
 */
#include "tray/shell_link.hpp"

namespace tessarin::desktop::tray {

bool ShellLink::post(std::function<void(shell::Shell&)> work) {
  const std::lock_guard lock(mutex_);
  if (shell_ == nullptr) return false;
  shell::Shell* shell = shell_;
  shell->post([shell, work = std::move(work)] { work(*shell); });
  return true;
}

void ShellLink::close() {
  // Stop is requested before the lock is taken, so sleepers on closing wake without waiting for a
  // post under way.
  closing_.request_stop();
  const std::lock_guard lock(mutex_);
  shell_ = nullptr;
}

}  // namespace tessarin::desktop::tray
