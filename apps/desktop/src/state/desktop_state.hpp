#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "auth/session.hpp"
#include "error.hpp"
#include "runtime/task.hpp"

namespace tessarin::account {
struct Account;
}  // namespace tessarin::account

// The application's state tied to the signed-in user: the session, the cached backend
// connection (the account slot), the device sign-in in progress with the lock that keeps
// sign-in polls apart, and the completed-uninstall marker. Every backend call of
// the application goes through `with_account`, one at a time.
namespace tessarin::desktop::state {

// The three limits of one account call, each starting only when the previous step ended.
struct Timings {
  std::chrono::milliseconds token{std::chrono::seconds(15)};
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::milliseconds request{std::chrono::seconds(15)};
};

class PendingLogin;

// Opens the backend connection for the session.
using Connect = std::function<Result<account::Account>(const auth::session::Session&)>;

// How the state reaches WorkOS and the backend. Empty members mean the real services.
struct Services {
  auth::session::Refresh refresh{};
  Connect connect{};
  std::string workos_origin{};  // where the device sign-in reaches WorkOS
};

class DesktopState {
 public:
  // With the WorkOS client id (empty when none is configured) and the system keyring; fails
  // only when the session cannot be had.
  [[nodiscard]] static Result<std::shared_ptr<DesktopState>> create();

  explicit DesktopState(auth::session::Session session, Services services = {},
                        Timings timings = {});
  DesktopState(const DesktopState&) = delete;
  DesktopState& operator=(const DesktopState&) = delete;
  ~DesktopState();

  [[nodiscard]] const auth::session::Session& session() const { return session_; }
  [[nodiscard]] const std::string& workos_origin() const { return services_.workos_origin; }

  // The device sign-in in progress; empty at start.
  [[nodiscard]] PendingLogin& pending_login() { return *pending_login_; }
  // Held by a sign-in poll from its first step to its last, so that polls never overlap.
  // Taken before the pending login or the account slot, never after.
  [[nodiscard]] std::mutex& poll_lock() { return poll_lock_; }

  // Runs `request` on the cached connection of the stored profile, opening one when needed,
  // and gives its result. The slot is held for the whole call, so calls run one after
  // another; the wait for it has no limit, each of the token, connect and request steps
  // has its own. A request cut off at its limit goes on by itself with its own hold on the
  // connection, so it captures everything it uses by value.
  template <class Request,
            class Outcome = std::invoke_result_t<Request&, const account::Account&>>
  [[nodiscard]] Outcome with_account(Request request) {
    const std::lock_guard slot(slot_mutex_);
    std::shared_ptr<const account::Account> account = TRY(connection());
    runtime::Task<Outcome> task = runtime::spawn(
        [account, request = std::move(request)]() mutable { return request(*account); });
    std::optional<Result<Outcome>> outcome = task.wait_for(timings_.request);
    if (!outcome) return request_timed_out();
    if (!*outcome) return std::move(outcome->error());  // the request broke off with an exception
    return std::move(**outcome);
  }

  // Empties the account slot, waiting for a running account call first.
  void reset_account();

  [[nodiscard]] bool uninstall_complete() const {
    return uninstall_complete_.load(std::memory_order_acquire);
  }
  // Set once, as the last step of a completed clean uninstall; nothing clears it.
  void mark_uninstall_complete() { uninstall_complete_.store(true, std::memory_order_release); }
  // The marker itself, for the clean uninstall that sets it as its very last step.
  [[nodiscard]] std::atomic<bool>& uninstall_marker() { return uninstall_complete_; }

 private:
  struct Held {
    std::string profile_id;
    std::shared_ptr<const account::Account> account;
  };

  // With the slot locked: a valid token, the stored profile and the connection for it.
  [[nodiscard]] Result<std::shared_ptr<const account::Account>> connection();
  [[nodiscard]] Result<void> check_token();
  [[nodiscard]] Result<std::shared_ptr<const account::Account>> connect();
  [[nodiscard]] static Error request_timed_out();

  auth::session::Session session_;
  Services services_;
  Timings timings_;
  std::mutex slot_mutex_;
  std::optional<Held> slot_;  // guarded by slot_mutex_
  std::unique_ptr<PendingLogin> pending_login_;
  std::mutex poll_lock_;
  std::atomic<bool> uninstall_complete_ = false;
};

}  // namespace tessarin::desktop::state
