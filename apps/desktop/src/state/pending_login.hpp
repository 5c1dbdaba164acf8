#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "auth/workos.hpp"

namespace tessarin::desktop::state {

// The one device sign-in in progress, in memory only, so a restart forgets it. Its rules
// belong to the sign_in module; this only keeps every look and change under one lock.
class PendingLogin {
 public:
  // Runs `step` on the login under the lock. The lock is held only for that step, so
  // steps stay in memory: never a request, a save or a wait for the daemon.
  template <class Step>
  decltype(auto) with(Step&& step) {
    const std::lock_guard lock(mutex_);
    return std::forward<Step>(step)(login_);
  }

 private:
  std::mutex mutex_;
  std::optional<auth::workos::DeviceLogin> login_;
};

}  // namespace tessarin::desktop::state
