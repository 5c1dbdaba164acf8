#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/session_records.hpp"
#include "auth/storage.hpp"
#include "error.hpp"
#include "runtime/task.hpp"

namespace tessarin::auth::workos {
struct Tokens;
struct WorkosUser;
}  // namespace tessarin::auth::workos

// The signed-in identity of the machine's user: the refresh token in the credential store,
// this process's access token in a cache, and the user and workspace in `session.toml`.
// The command-line tool rotates the same stored refresh token, so every refresh runs as a
// credential transaction under the token-cache lock and `credentials.lock`.
namespace tessarin::auth::session {

namespace token_expiry {

// The `exp` claim of a JWT's payload in milliseconds since the Unix epoch; 0 when it cannot
// be read. The signature is not checked.
[[nodiscard]] double expires_at_ms(std::string_view access_token);

}  // namespace token_expiry

// The token cache's entry.
struct CachedToken {
  std::string access_token;
  std::string refresh_token;
  // The stored refresh token that WorkOS replaced by `refresh_token`; present only while the
  // replacement has not been saved into the credential store.
  std::optional<std::string> previous_refresh_token;
  double expires_at_ms = 0;  // 0 when the access token's expiry could not be read

  // The reply's user is not kept.
  [[nodiscard]] static CachedToken from_tokens(const workos::Tokens& tokens,
                                               std::optional<std::string> previous_refresh_token);

  bool operator==(const CachedToken&) const = default;
};

struct Timings {
  // A cached access token is reused only while more than this is left before its expiry.
  std::chrono::milliseconds reuse_margin{60000};
  storage::CredentialsLockTimings credentials_lock;
};

// Exchanges a refresh token for new tokens: takes the client id and the refresh token.
using Refresh =
    std::function<Result<workos::Tokens>(std::string client_id, std::string refresh_token)>;

struct SignInState {
  bool signed_in = false;
  // The expiry text of `sign_in_error`; only ever set while not signed in.
  std::optional<std::string> expired;
};

// Gives an access token; `force` asks for a freshly refreshed one.
using TokenFetcher = std::function<Result<std::string>(bool force)>;

// A session operation that runs as a task of its own. Waiting for it may stop, by a time
// limit or by dropping this handle; the operation never does, so a rotation, a sign-in or a
// sign-out is never cut off half-way.
template <class T>
class Pending {
 public:
  // `task_failure` is the sentence put over the failure of the task itself.
  Pending(runtime::Task<Result<T>> task, std::string_view task_failure)
      : task_(std::move(task)), task_failure_(task_failure) {}

  [[nodiscard]] Result<T> wait() && { return settle(std::move(task_).wait()); }

  // Nothing when `limit` passes first; the operation goes on.
  template <class Rep, class Period>
  [[nodiscard]] std::optional<Result<T>> wait_for(std::chrono::duration<Rep, Period> limit) {
    std::optional<Result<Result<T>>> outcome = task_.wait_for(limit);
    if (!outcome) return std::nullopt;
    return settle(std::move(*outcome));
  }

 private:
  Result<T> settle(Result<Result<T>> outcome) const {
    if (!outcome) return std::move(outcome.error()).context(std::string(task_failure_));
    return std::move(*outcome);
  }

  runtime::Task<Result<T>> task_;
  std::string_view task_failure_;
};

// The one handle on the session. Copies share the token cache and the credential store.
class Session {
 public:
  // Fails only when the state directory cannot be had.
  [[nodiscard]] static Result<Session> with_client_id(std::string client_id,
                                                      std::shared_ptr<CredentialStore> store,
                                                      Timings timings = {});

  // A valid access token: the cached one while it has more than the reuse margin left and
  // `force` is not set, else a refresh through WorkOS.
  [[nodiscard]] Pending<std::string> access_token(bool force) const;
  // The same with `refresh` in place of WorkOS; an empty `refresh` means WorkOS.
  [[nodiscard]] Pending<std::string> access_token_with(bool force, Refresh refresh) const;
  // Saves a finished device sign-in; gives the signed-in user.
  [[nodiscard]] Pending<Profile> complete_sign_in(workos::Tokens tokens) const;
  // Removes the saved sign-in: the stored token, the cache and all of `session.toml`.
  [[nodiscard]] Pending<void> sign_out() const;

  // The WorkOS client id given at creation; empty when the build has none configured.
  [[nodiscard]] const std::string& client_id() const { return client_id_; }

  // Whether the credential store holds a refresh token; takes no lock.
  [[nodiscard]] Result<bool> is_signed_in() const;
  // Why the last sign-in expired, as the expiry error words it; nothing while a refresh
  // token is stored or when no expiry was recorded. Takes no lock.
  [[nodiscard]] Result<std::optional<std::string>> sign_in_error() const;
  // Both of the above from one reading of the store: the dashboard asks every few seconds.
  [[nodiscard]] Result<SignInState> sign_in_state() const;
  // The cached access token's expiry; waits for a running transaction.
  [[nodiscard]] std::optional<double> token_expires_at() const;
  // A callback for the backend connection: its first call without `force` gives
  // `initial_token`; every other call goes through `access_token`.
  [[nodiscard]] TokenFetcher auth_fetcher(std::string initial_token) const;

  // These read or change `session.toml` in the state directory and need no session.
  [[nodiscard]] static Result<std::optional<Profile>> profile();
  // As stored, without `TESSARIN_WORKSPACE`.
  [[nodiscard]] static Result<std::optional<std::string>> workspace_id();
  // `TESSARIN_WORKSPACE` when it names one, else the stored selection.
  [[nodiscard]] static Result<std::optional<std::string>> selected_workspace_id();
  // Stores the id as given; nothing removes the selection.
  [[nodiscard]] static Result<void> set_workspace_id(const std::optional<std::string>& id);
  // Removes the selection when it is exactly `id`; true when it did.
  [[nodiscard]] static Result<bool> clear_workspace_id_if_selected(std::string_view id);

 private:
  struct Cache;

  Session(std::string client_id, storage::SessionFiles files,
          std::shared_ptr<CredentialStore> store, Timings timings);

  [[nodiscard]] Result<std::string> transaction(bool force, const Refresh& refresh) const;
  [[nodiscard]] Result<Profile> save_sign_in(const workos::Tokens& tokens) const;
  [[nodiscard]] Result<void> remove_sign_in() const;

  std::string client_id_;
  storage::SessionFiles files_;
  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<Cache> cache_;
  Timings timings_;
};

// The user as `session.toml` keeps it: the display name in place of first and last name.
[[nodiscard]] Profile profile_from(const workos::WorkosUser& user);

// `TESSARIN_WORKSPACE` when it is set and valid UTF-8.
[[nodiscard]] std::optional<std::string> workspace_override();

// The override trimmed when that leaves text, else the file's selection trimmed the same
// way when that leaves text, else nothing.
[[nodiscard]] std::optional<std::string> selected_workspace(
    const storage::SessionFile& file, const std::optional<std::string>& override_id);

}  // namespace tessarin::auth::session
