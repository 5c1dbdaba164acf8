/*
 * Keeps the signed-in session: a refresh token in a `CredentialStore`, a cached access token
 * shared by every copy of a `Session`, and a session file holding the profile, selected workspace
 * and last sign-in refusal. `access_token_with` spawns a task that runs `transaction`. The
 * transaction takes the cache mutex and the credentials file lock, reconciles the cache with the
 * stored token, then reuses a fresh access token or refreshes and saves the rotated one.
 * `complete_sign_in` and `sign_out` run their own tasks under the same two locks. The static
 * members read or update the session file in the state directory without touching the store.
 */
#include "auth/session.hpp"

#include <cstdlib>
#include <mutex>

#include "auth/workos.hpp"
#include "base64.hpp"
#include "clock.hpp"
#include "diagnostics/log.hpp"
#include "json.hpp"
#include "paths.hpp"
#include "text.hpp"

namespace tessarin::auth::session {

namespace token_expiry {

// An access token's payload as read for its expiry: seconds since the Unix epoch.
struct Claims {
  // `expires_at_ms` scales this by 1000.
  double exp = 0;
};

constexpr auto json_record(json::Tag<Claims>) {
  return json::record("Claims", json::field<&Claims::exp>("exp"));
}

namespace {

// Each step (URL-safe base64, strict parse, object check, claims read) gives none on failure,
// never an error.
std::optional<double> read_exp(std::string_view payload) {
  const std::optional<std::string> bytes = base64::decode(payload, base64::Alphabet::url_safe);
  if (!bytes) return std::nullopt;
  const Result<json::Value> value = json::parse_strict(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  const Result<Claims> claims = json::read<Claims>(*value);
  if (!claims) return std::nullopt;
  return claims->exp;
}

}  // namespace

// The payload is the text between the first and second dot, or everything after the first dot when
// there is no second. Example: "h.p.s" reads "p", and an `exp` of 1000 gives 1000000. No dot, or
// an unreadable payload, gives 0, which `is_fresh` treats as expired.
double expires_at_ms(std::string_view access_token) {
  const std::size_t first_dot = access_token.find('.');
  if (first_dot == std::string_view::npos) return 0;
  std::string_view payload = access_token.substr(first_dot + 1);
  payload = payload.substr(0, payload.find('.'));
  return read_exp(payload).value_or(0) * 1000.0;
}

}  // namespace token_expiry

namespace {

using storage::SessionFile;
using storage::SessionFiles;
using workos::SessionExpired;

constexpr diagnostics::Module kLogModule{"tessarin::auth::session"};

constexpr std::string_view kRefreshTaskFailed = "The tessarin credential refresh task failed.";
constexpr std::string_view kSignInTaskFailed = "The tessarin sign-in persistence task failed.";
constexpr std::string_view kSignOutTaskFailed = "The tessarin sign-out persistence task failed.";
constexpr std::string_view kNotSignedIn =
    "Nobody is signed in to tessarin on this machine. Sign in in the desktop app or run "
    "`tessarin login`.";
constexpr std::string_view kRotatedSaveFailed =
    "WorkOS rotated the session, but saving its replacement credential failed. Retry to save "
    "the pending credential.";
constexpr std::string_view kRejectedClearFailed =
    "WorkOS rejected the saved sign-in, but removing the rejected credential failed.";

// WorkOS has spent the old refresh token, so the rotated one exists only in memory until
// it is saved: a store that fails once gets a few more tries before the transaction gives up.
constexpr int kRotatedSaveAttempts = 3;

using Entry = std::optional<CachedToken>;

// Fails when the state directory cannot be found.
Result<SessionFiles> state_files() {
  return SessionFiles{TRY(paths::state_dir())};
}

// Whitespace-only text gives none; anything else gives a trimmed copy.
std::optional<std::string> non_blank(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Why a transaction finds no stored token: an expiry recorded in the file, or nobody signed in.
Error signed_out_error(const SessionFiles& files) {
  // A read failure is returned as the reason. A recorded refusal becomes a `SessionExpired` error,
  // and a file with neither says nobody is signed in.
  Result<SessionFile> file = files.read();
  if (!file) return std::move(file.error());
  if (file->sign_in_error) return SessionExpired{*file->sign_in_error}.error();
  return Error::other(std::string(kNotSignedIn));
}

// Makes `kRotatedSaveAttempts` saves in all: the first and up to two retries.
Result<void> save_rotated(CredentialStore& store, std::string_view refresh_token) {
  Result<void> saved = store.save(refresh_token);
  for (int attempt = 1; !saved && attempt < kRotatedSaveAttempts; ++attempt)
    saved = store.save(refresh_token);
  if (saved) return {};
  // Critical, so that a problem report is made: the sign-in now hangs on this process.
  TESSARIN_ERROR("Saving the rotated tessarin refresh credential failed.",
                 {"attempts", kRotatedSaveAttempts}, {"error", diagnostics::error(saved.error())},
                 {"critical", true});
  return std::move(saved.error()).context(std::string(kRotatedSaveFailed));
}

// Brings the cache in line with `stored`: first saves a rotated token that an earlier
// transaction of ours failed to save, then drops an entry that another process's rotation
// or sign-in has outdated.
Result<void> reconcile(CredentialStore& store, Entry& cached, std::string& stored) {
  // `cached` must hold a value. A stored token equal to our previous one means our rotated token
  // never reached the store, so it is saved now. A token that differs after that was changed by
  // another process, so the cache is dropped. Example: cached {R2, previous R1}, stored R1: R2 is
  // saved and kept. Stored R3: the cache is cleared.
  if (cached->previous_refresh_token == stored) {
    TRY(save_rotated(store, cached->refresh_token));
    stored = cached->refresh_token;
    cached->previous_refresh_token.reset();
  }
  if (cached->refresh_token != stored) cached.reset();
  return {};
}

// Example: expiry 100000 ms with a 30000 ms margin is fresh at now 60000 but not at 75000.
bool is_fresh(const CachedToken& entry, std::chrono::milliseconds margin) {
  return entry.expires_at_ms - static_cast<double>(margin.count()) > clock::now_millis();
}

// A refused grant ends the sign-in: the spent token goes and the refusal is recorded, so
// later transactions fail without asking WorkOS again.
Error refresh_failed(Error error, CredentialStore& store, Entry& cached,
                     const SessionFiles& files) {
  // Only a `SessionExpired` refusal clears anything; other errors leave store, cache and file as
  // they were. If clearing the store fails, the cache is kept and the refusal is not recorded.
  TESSARIN_ERROR("The tessarin credential refresh failed.", {"error", diagnostics::error(error)});
  const std::optional<SessionExpired> expired = SessionExpired::find(error);
  if (!expired) return error;
  if (Result<void> cleared = store.clear(); !cleared)
    return std::move(cleared.error()).context(std::string(kRejectedClearFailed));
  cached.reset();
  Result<void> recorded =
      files.update([&](SessionFile& file) { file.sign_in_error = expired->detail; });
  if (!recorded) return std::move(recorded.error());
  return expired->error();
}

Result<std::string> keep_refreshed(const workos::Tokens& tokens, const std::string& spent,
                                   CredentialStore& store, Entry& cached,
                                   const SessionFiles& files) {
  // The file's profile is replaced only when WorkOS returned a user.
  std::optional<Profile> profile;
  if (tokens.user) profile = profile_from(*tokens.user);
  // The cache takes the new tokens, with the spent token as `previous_refresh_token`, before the
  // save. If the save fails, the next transaction's `reconcile` finds the stored token equal to it
  // and retries.
  cached = CachedToken::from_tokens(tokens, spent);
  std::string access_token = cached->access_token;
  TRY(save_rotated(store, cached->refresh_token));
  // The marker is cleared only once the rotated token is in the store.
  cached->previous_refresh_token.reset();
  TRY(files.update([&](SessionFile& file) {
    if (profile) file.user = std::move(*profile);
    file.sign_in_error.reset();
  }));
  return access_token;
}

// The initial token of an auth callback, handed out at most once.
struct InitialToken {
  std::mutex mutex;
  std::optional<std::string> token;

  // Copies of a fetcher share one `InitialToken` through a `shared_ptr`; the lock lets only one
  // caller take the token.
  std::optional<std::string> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(token, std::nullopt);
  }
};

}  // namespace

// Created once per constructed `Session` and shared by its copies, including those captured by
// spawned tasks.
struct Session::Cache {
  std::mutex mutex;
  Entry entry;
};

// An unreadable access token gives an expiry of 0.
CachedToken CachedToken::from_tokens(const workos::Tokens& tokens,
                                     std::optional<std::string> previous_refresh_token) {
  return CachedToken{tokens.access_token, tokens.refresh_token, std::move(previous_refresh_token),
                     token_expiry::expires_at_ms(tokens.access_token)};
}

Session::Session(std::string client_id, SessionFiles files, std::shared_ptr<CredentialStore> store,
                 Timings timings)
    : client_id_(std::move(client_id)),
      files_(std::move(files)),
      store_(std::move(store)),
      cache_(std::make_shared<Cache>()),
      timings_(timings) {}

Result<Session> Session::with_client_id(std::string client_id,
                                        std::shared_ptr<CredentialStore> store, Timings timings) {
  SessionFiles files = TRY(state_files());
  return Session(std::move(client_id), std::move(files), std::move(store), timings);
}

Pending<std::string> Session::access_token(bool force) const {
  return access_token_with(force, {});
}

// A refresh supplied by the caller replaces the `workos::refresh` call. The task captures a copy
// of the session, which shares the cache.
Pending<std::string> Session::access_token_with(bool force, Refresh refresh) const {
  if (!refresh) {
    refresh = [](std::string client_id, std::string refresh_token) {
      return workos::refresh(client_id, refresh_token);
    };
  }
  return {runtime::spawn([session = *this, force, refresh = std::move(refresh)] {
            return session.transaction(force, refresh);
          }),
          kRefreshTaskFailed};
}

// Lock order everywhere: the cache, then `credentials.lock`, then (inside `update`)
// `session.lock`. The locals release in the reverse order.
Result<std::string> Session::transaction(bool force, const Refresh& refresh) const {
  const std::lock_guard cache_lock(cache_->mutex);
  Entry& cached = cache_->entry;
  const UniqueFd credentials = TRY(files_.lock_credentials(timings_.credentials_lock));
  // An empty store also drops the cache, so a token cached before a sign-out elsewhere is not
  // reused.
  const std::optional<std::string> loaded = TRY(store_->load());
  if (!loaded) {
    cached.reset();
    return signed_out_error(files_);
  }
  std::string stored = *loaded;
  if (cached) TRY(reconcile(*store_, cached, stored));
  // `force` always refreshes. Reuse also needs the cache to have survived `reconcile`.
  if (!force && cached && is_fresh(*cached, timings_.reuse_margin)) return cached->access_token;
  // `stored` is passed on as the spent token that the rotation replaces.
  Result<workos::Tokens> tokens = refresh(client_id_, stored);
  if (!tokens) return refresh_failed(std::move(tokens.error()), *store_, cached, files_);
  return keep_refreshed(*tokens, stored, *store_, cached, files_);
}

Pending<Profile> Session::complete_sign_in(workos::Tokens tokens) const {
  return {runtime::spawn([session = *this, tokens = std::move(tokens)] {
            return session.save_sign_in(tokens);
          }),
          kSignInTaskFailed};
}

Result<Profile> Session::save_sign_in(const workos::Tokens& tokens) const {
  const std::lock_guard cache_lock(cache_->mutex);
  const UniqueFd credentials = TRY(files_.lock_credentials(timings_.credentials_lock));
  // The user check precedes every write, so a sign-in without a user changes nothing.
  if (!tokens.user) return Error::other("WorkOS completed sign-in without returning the user.");
  const Profile profile = profile_from(*tokens.user);
  // The store is written before the cache, so a failed save leaves the old cache entry.
  TRY(store_->save(tokens.refresh_token));
  cache_->entry = CachedToken::from_tokens(tokens, std::nullopt);
  TRY(files_.update([&](SessionFile& file) {
    // Another user's workspace is not this user's selection.
    if (file.user && file.user->id != profile.id) file.workspace_id.reset();
    file.user = profile;
    file.sign_in_error.reset();
  }));
  TESSARIN_INFO("Signed in.", {"user_id", profile.id});
  return profile;
}

Pending<void> Session::sign_out() const {
  return {runtime::spawn([session = *this] { return session.remove_sign_in(); }),
          kSignOutTaskFailed};
}

Result<void> Session::remove_sign_in() const {
  const std::lock_guard cache_lock(cache_->mutex);
  const UniqueFd credentials = TRY(files_.lock_credentials(timings_.credentials_lock));
  // A failed clear returns before the cache or the file is touched.
  TRY(store_->clear());
  cache_->entry.reset();
  // Signing out empties the file whatever it held, so an unreadable file must not make it
  // fail for good once the stored token is gone.
  const std::optional<Error> unreadable = TRY(files_.replace(SessionFile{}));
  if (unreadable) {
    TESSARIN_WARN("Replaced an unreadable tessarin session file at sign-out.",
                  {"error", diagnostics::error(*unreadable)});
  }
  TESSARIN_INFO("Signed out.");
  return {};
}

// Reads the store without taking the cache or credentials locks.
Result<bool> Session::is_signed_in() const {
  return TRY(store_->load()).has_value();
}

Result<std::optional<std::string>> Session::sign_in_error() const {
  return TRY(sign_in_state()).expired;
}

Result<SignInState> Session::sign_in_state() const {
  // A stored token means signed in, whatever refusal the file still records.
  if (TRY(store_->load())) return SignInState{.signed_in = true};
  const SessionFile file = TRY(files_.read());
  if (!file.sign_in_error) return SignInState{};
  return SignInState{.expired = SessionExpired{*file.sign_in_error}.message()};
}

std::optional<double> Session::token_expires_at() const {
  const std::lock_guard lock(cache_->mutex);
  // Empty until a transaction or sign-in in this process has filled the cache.
  if (!cache_->entry) return std::nullopt;
  return cache_->entry->expires_at_ms;
}

TokenFetcher Session::auth_fetcher(std::string initial_token) const {
  auto initial = std::make_shared<InitialToken>();
  initial->token = std::move(initial_token);
  // The first unforced call returns the initial token without a refresh. A forced call empties it
  // and refreshes; later calls block on `access_token(force).wait()`.
  return [session = *this, initial](bool force) -> Result<std::string> {
    std::optional<std::string> token = initial->take();
    if (!force && token) return std::move(*token);
    return session.access_token(force).wait();
  };
}

Result<std::optional<Profile>> Session::profile() {
  const SessionFiles files = TRY(state_files());
  return TRY(files.read()).user;
}

Result<std::optional<std::string>> Session::workspace_id() {
  const SessionFiles files = TRY(state_files());
  return TRY(files.read()).workspace_id;
}

Result<std::optional<std::string>> Session::selected_workspace_id() {
  const SessionFiles files = TRY(state_files());
  const SessionFile file = TRY(files.read());
  return selected_workspace(file, workspace_override());
}

Result<void> Session::set_workspace_id(const std::optional<std::string>& id) {
  if (id)
    TESSARIN_INFO("Selected a workspace.", {"workspace_id", *id});
  else
    TESSARIN_INFO("Selected a workspace.");
  const SessionFiles files = TRY(state_files());
  return files.update([&](SessionFile& file) { file.workspace_id = id; });
}

// Gives true only when the stored id equals `id` and was cleared. An empty selection compares
// unequal and gives false.
Result<bool> Session::clear_workspace_id_if_selected(std::string_view id) {
  const SessionFiles files = TRY(state_files());
  return files.update([&](SessionFile& file) {
    if (file.workspace_id != id) return false;
    file.workspace_id.reset();
    return true;
  });
}

Profile profile_from(const workos::WorkosUser& user) {
  return Profile{user.id, user.email, user.display_name()};
}

std::optional<std::string> workspace_override() {
  // A variable that is not valid UTF-8 is ignored as if unset.
  const char* value = std::getenv("TESSARIN_WORKSPACE");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A non-blank override wins; a blank one falls through to the file's value, which is trimmed too.
// Example: override "  " with file " w1 " gives "w1".
std::optional<std::string> selected_workspace(const SessionFile& file,
                                              const std::optional<std::string>& override_id) {
  if (override_id) {
    if (std::optional<std::string> chosen = non_blank(*override_id)) return chosen;
  }
  if (!file.workspace_id) return std::nullopt;
  return non_blank(*file.workspace_id);
}

}  // namespace tessarin::auth::session
