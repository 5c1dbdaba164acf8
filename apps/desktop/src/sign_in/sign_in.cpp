#include "sign_in/sign_in.hpp"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "account/account.hpp"
#include "auth/workos.hpp"
#include "clock.hpp"
#include "service/daemon_controller.hpp"
#include "state/desktop_state.hpp"
#include "state/pending_login.hpp"

namespace tessarin::desktop::sign_in {
namespace {

using auth::workos::DeviceLogin;
using auth::workos::DevicePollOutcome;
using auth::workos::Tokens;
using Login = std::optional<DeviceLogin>;

// What the pending login gives a poll before any request: a copy to poll, or the answer.
using Taken = std::variant<DeviceLogin, DeviceLoginState>;

// What a poll's reply settled: the answer, or the tokens of an approved sign-in.
using Settled = std::variant<DeviceLoginState, Tokens>;

Result<Taken> take_live(Login& login) {
  if (!login) return Error::other("No sign-in is in progress.");
  if (clock::now_millis() >= login->expires_at) {
    login.reset();
    return Taken(DeviceLoginState::Expired);
  }
  return Taken(*login);
}

// Applies the reply to the login it was for; the login leaves once WorkOS has ended it.
struct ApplyOutcome {
  Login& login;

  Settled operator()(const DevicePollOutcome::Pending&) const { return DeviceLoginState::Pending; }
  Settled operator()(const DevicePollOutcome::SlowDown&) const {
    return DeviceLoginState::SlowDown;
  }
  Settled operator()(DevicePollOutcome::Complete& complete) const {
    login.reset();
    return std::move(complete.tokens);
  }
  Settled operator()(const DevicePollOutcome::Denied&) const {
    login.reset();
    return DeviceLoginState::Denied;
  }
  Settled operator()(const DevicePollOutcome::Expired&) const {
    login.reset();
    return DeviceLoginState::Expired;
  }
};

Result<Settled> settle(Login& login, const DeviceLogin& polled, Result<DevicePollOutcome>& reply) {
  // The login was cancelled or replaced while WorkOS answered: the reply, tokens included,
  // belongs to nobody.
  if (!login || login->device_code != polled.device_code) return Settled(DeviceLoginState::Denied);
  if (!reply) return std::move(reply.error());
  return std::visit(ApplyOutcome{login}, reply->value);
}

Result<void> complete(state::DesktopState& state, service::DaemonController& controller,
                      Tokens tokens) {
  // Saving runs on in its own task, so a sign-in is never saved half-way.
  TRY(state.session().complete_sign_in(std::move(tokens)).wait());
  // The next connection must be the new user's.
  state.reset_account();
  TRY(state.with_account([](const account::Account& account) { return account.finish_sign_in(); }));
  return controller.restart();
}

}  // namespace

std::string_view name(DeviceLoginState state) {
  static constexpr std::array<std::string_view, 5> kNames = {"pending", "slowdown", "complete",
                                                             "denied", "expired"};
  return kNames[static_cast<std::size_t>(state)];
}

Result<DeviceLogin> start(state::DesktopState& state) {
  DeviceLogin login =
      TRY(auth::workos::start_device_login(state.session().client_id(), state.workos_origin()));
  state.pending_login().with([&login](Login& pending) { pending = login; });
  return login;
}

Result<DeviceLoginState> poll(state::DesktopState& state, service::DaemonController& controller) {
  const std::lock_guard polling(state.poll_lock());
  const Taken taken = TRY(state.pending_login().with(take_live));
  if (const auto* answer = std::get_if<DeviceLoginState>(&taken)) return *answer;
  const DeviceLogin& polled = std::get<DeviceLogin>(taken);

  // The pending login is free while WorkOS answers, so start, cancel and sign-out never wait.
  Result<DevicePollOutcome> reply =
      auth::workos::poll_device_login(state.session().client_id(), polled, state.workos_origin());
  Settled settled =
      TRY(state.pending_login().with([&](Login& login) { return settle(login, polled, reply); }));
  if (auto* answer = std::get_if<DeviceLoginState>(&settled)) return *answer;
  TRY(complete(state, controller, std::get<Tokens>(std::move(settled))));
  return DeviceLoginState::Complete;
}

void cancel(state::DesktopState& state) {
  state.pending_login().with([](Login& login) { login.reset(); });
}

bool in_progress(state::DesktopState& state) {
  return state.pending_login().with([](const Login& login) { return login.has_value(); });
}

}  // namespace tessarin::desktop::sign_in
