#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "auth/session.hpp"
#include "error.hpp"
#include "runtime/stop_scope.hpp"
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
  // has its own. A connect or request cut off at its limit is told to stop (its backend
  // calls stop at their next step, see runtime/stop_scope) and its result is dropped; the
  // next call waits for a cut-off request to end before it uses the connection. Until then
  // the request keeps its own hold on the connection, so it captures what it uses by value.
  template <class Request,
            class Outcome = std::invoke_result_t<Request&, const account::Account&>>
  [[nodiscard]] Outcome with_account(Request request) {
    CallStop stop(reset_token());
    const std::lock_guard slot(slot_mutex_);
    settle_abandoned();
    std::shared_ptr<const account::Account> account = TRY(connection(stop));
    runtime::Task<Outcome> task = runtime::spawn(
        [account, request = std::move(request), token = stop.token()]() mutable {
          const runtime::StopScope scope(token);
          return request(*account);
        });
    std::optional<Result<Outcome>> outcome = task.wait_for(timings_.request);
    if (!outcome) {
      abandon(std::move(task), stop);
      return request_timed_out();
    }
    if (!*outcome) return std::move(outcome->error());  // the request broke off with an exception
    return std::move(**outcome);
  }

  // Stops every account call begun before it, waits for the running one to end, and empties
  // the account slot.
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

  // The stop of one account call: requested when its connect or request step passes its
  // limit, and with `reset` (the stop of every call begun before the next reset).
  class CallStop {
   public:
    explicit CallStop(std::stop_token reset)
        : link_(std::move(reset), RequestStop{source_}) {}

    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
    void request() { source_.request_stop(); }

   private:
    struct RequestStop {
      std::stop_source source;
      void operator()() noexcept { source.request_stop(); }
    };

    std::stop_source source_;
    std::stop_callback<RequestStop> link_;
  };

  // With the slot locked: a valid token, the stored profile and the connection for it.
  [[nodiscard]] Result<std::shared_ptr<const account::Account>> connection(CallStop& stop);
  [[nodiscard]] Result<void> check_token();
  [[nodiscard]] Result<std::shared_ptr<const account::Account>> connect(CallStop& stop);
  [[nodiscard]] static Error request_timed_out();
  [[nodiscard]] std::stop_token reset_token();

  // With the slot locked: tells the cut-off request to stop and keeps it for the next call
  // to wait for.
  template <class T>
  void abandon(runtime::Task<T> task, CallStop& stop) {
    stop.request();
    abandoned_ = [task = std::make_shared<runtime::Task<T>>(std::move(task))] {
      (void)std::move(*task).wait();
    };
  }
  // With the slot locked: waits for a cut-off request to end.
  void settle_abandoned();

  auth::session::Session session_;
  Services services_;
  Timings timings_;
  std::mutex slot_mutex_;
  std::optional<Held> slot_;  // guarded by slot_mutex_
  std::function<void()> abandoned_;  // guarded by slot_mutex_; waits for a cut-off request
  std::mutex reset_mutex_;
  std::stop_source reset_;  // guarded by reset_mutex_
  std::unique_ptr<PendingLogin> pending_login_;
  std::mutex poll_lock_;
  std::atomic<bool> uninstall_complete_ = false;
};

}  // namespace tessarin::desktop::state
