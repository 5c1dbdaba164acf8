#pragma once

#include <functional>

#include "error.hpp"
#include "shell/shell.hpp"

namespace tessarin::desktop::shell::gtk {

inline constexpr int kNotificationTimeoutMs = 10'000;

// Sends the notification to org.freedesktop.Notifications on the session bus without
// blocking; `done` runs on the main thread with the outcome.
void send_notification(const Notification& notification, std::function<void(Result<void>)> done);

}  // namespace tessarin::desktop::shell::gtk
