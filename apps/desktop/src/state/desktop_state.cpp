#include "state/desktop_state.hpp"

#include "account/account.hpp"
#include "auth/system_store.hpp"
#include "deployment.hpp"
#include "state/pending_login.hpp"

namespace tessarin::desktop::state {
namespace {

using account::Account;
using auth::session::Profile;
using auth::session::Session;

Result<Account> connect_with_workos(const Session& session) {
  return Account::connect(session);
}

}  // namespace

Result<std::shared_ptr<DesktopState>> DesktopState::create() {
  // Without a configured client id sign-in reports that itself, later.
  std::string client_id = deployment::workos_client_id().value_or("");
  Session session = TRY(Session::with_client_id(
      std::move(client_id), std::make_shared<auth::system_store::SystemCredentialStore>()));
  return std::make_shared<DesktopState>(std::move(session));
}

DesktopState::DesktopState(Session session, Services services, Timings timings)
    : session_(std::move(session)),
      services_(std::move(services)),
      timings_(timings),
      pending_login_(std::make_unique<PendingLogin>()) {
  if (!services_.connect) services_.connect = connect_with_workos;
  if (services_.workos_origin.empty()) services_.workos_origin = auth::workos::kApiOrigin;
}

DesktopState::~DesktopState() = default;

void DesktopState::reset_account() {
  {
    const std::lock_guard lock(reset_mutex_);
    reset_.request_stop();
    reset_ = std::stop_source();
  }
  const std::lock_guard slot(slot_mutex_);
  settle_abandoned();
  slot_.reset();
}

std::stop_token DesktopState::reset_token() {
  const std::lock_guard lock(reset_mutex_);
  return reset_.get_token();
}

void DesktopState::settle_abandoned() {
  if (abandoned_) std::exchange(abandoned_, {})();
}

Result<std::shared_ptr<const Account>> DesktopState::connection(CallStop& stop) {
  if (const Result<void> token = check_token(); !token) {
    // A session that cannot give a token may now belong to nobody, or to someone else.
    slot_.reset();
    return token.error();
  }
  const std::optional<Profile> profile = TRY(Session::profile());
  if (!profile) return Error::other("The saved tessarin sign-in has no profile; sign in again.");
  if (slot_ && slot_->profile_id != profile->id) slot_.reset();
  if (!slot_) slot_ = Held{profile->id, TRY(connect(stop))};
  return slot_->account;
}

Result<void> DesktopState::check_token() {
  // The pending transaction goes on to the end when the wait stops at the limit, so a
  // rotated refresh token is never lost.
  auth::session::Pending<std::string> token = session_.access_token_with(false, services_.refresh);
  std::optional<Result<std::string>> outcome = token.wait_for(timings_.token);
  if (!outcome)
    return Error(ErrorKind::Timeout,
                 "Authenticating the tessarin account timed out after 15 seconds; the credential "
                 "transaction is still completing safely.");
  TRY(std::move(*outcome));
  return {};
}

Result<std::shared_ptr<const Account>> DesktopState::connect(CallStop& stop) {
  runtime::Task<Result<Account>> task =
      runtime::spawn([connect = services_.connect, session = session_, token = stop.token()] {
        const runtime::StopScope scope(token);
        return connect(session);
      });
  std::optional<Result<Result<Account>>> outcome = task.wait_for(timings_.connect);
  if (!outcome) {
    // The attempt ends at its next step and drops what it built; nothing waits for it, as
    // it uses no connection of the slot.
    stop.request();
    return Error(ErrorKind::Timeout, "Connecting to tessarin timed out.");
  }
  Result<Account> account = TRY(std::move(*outcome));
  if (!account) return std::move(account.error());
  return std::make_shared<const Account>(std::move(*account));
}

Error DesktopState::request_timed_out() {
  return Error(ErrorKind::Timeout, "The tessarin request timed out.");
}

}  // namespace tessarin::desktop::state
