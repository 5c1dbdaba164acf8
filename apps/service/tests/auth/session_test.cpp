/*
 * Exercises Session, which turns a stored refresh token into cached access tokens, against several
 * doubles. FakeRefresh answers refreshes in-process with numbered tokens, FakeWorkos serves real
 * HTTP requests, and FailingSaves makes credential saves fail on demand. A separate probe process
 * can share the home and credential file. The fixture gives each test a temporary home, unsets
 * TESSARIN_WORKSPACE, seeds a memory store with refresh-0, and clears any pinned clock on
 * teardown. Tests cover one refresh for concurrent callers, the cache's one-minute margin and
 * pickup of tokens rotated elsewhere. They also cover expiry after a refused refresh, retried
 * saves, sign-in and sign-out bookkeeping in session.toml, and workspace selection.
 */
#include "auth/session.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/workos.hpp"
#include "clock.hpp"
#include "diagnostics/capture.hpp"
#include "runtime/process.hpp"
#include "support/credential_stores.hpp"
#include "support/env_guard.hpp"
#include "support/fake_workos.hpp"
#include "support/files.hpp"
#include "support/take.hpp"
#include "support/temp_home.hpp"

namespace tessarin::auth::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::SessionFile;
using workos::SessionExpired;
using workos::Tokens;
using workos::WorkosUser;

// The exact error chain a transaction gives when the store holds no refresh token. It is compared
// whole, so any change of wording must be made here too.
constexpr std::string_view kNotSignedIn =
    "Nobody is signed in to tessarin on this machine. Sign in in the desktop app or run "
    "`tessarin login`.";
// Leading text of the error when a rotated token could not be saved. The test appends the store's
// context and the OS error text after it.
constexpr std::string_view kRotatedSaveFailed =
    "WorkOS rotated the session, but saving its replacement credential failed. Retry to save "
    "the pending credential.";
// An access token's expiry, in seconds since the epoch.
constexpr double kExpiry = 1'700'000'000;
// The user returned with tokens. kAdaProfile is the Profile a sign-in derives from it, with first
// and last name joined by one space.
const WorkosUser kAda{"user_ada", "ada@example.com", "Ada", "Lovelace"};
const Profile kAdaProfile{"user_ada", "ada@example.com", "Ada Lovelace"};

// The access token of the `n`th refresh that `FakeRefresh` answered.
std::string access_token(std::size_t n) {
  // An unsigned token whose payload carries kExpiry as exp and a distinct sid. Tokens from
  // different refreshes therefore compare unequal while all sharing one expiry.
  return test::unsigned_jwt(fmt::format(R"({{"exp":{},"sid":"access-{}"}})", kExpiry, n));
}

// Stands in for WorkOS: every refresh gets a new pair whose access token expires at
// `kExpiry`. It keeps the refresh tokens it was given and can fail or be held back.
class FakeRefresh {
 public:
  // The callback captures this, so the FakeRefresh must outlive every call that uses it. It
  // ignores the client id.
  Refresh refresh() {
    return
        [this](std::string, std::string refresh_token) { return answer(std::move(refresh_token)); };
  }

  // Once set, every later refresh fails with this error, though its token is still recorded as
  // presented.
  void fail_with(Error error) {
    const std::lock_guard lock(mutex_);
    failure_.emplace(std::move(error));
  }
  // Each refresh waits for `gate` before it answers.
  void hold_until(std::shared_future<void> gate) {
    const std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }

  // Returns a copy taken under the lock, so it can be inspected while refreshes still run on other
  // threads.
  [[nodiscard]] std::vector<std::string> presented() const {
    const std::lock_guard lock(mutex_);
    return presented_;
  }

 private:
  Result<Tokens> answer(std::string refresh_token) {
    std::unique_lock lock(mutex_);
    presented_.push_back(std::move(refresh_token));
    // The token was pushed before this check, so a failed refresh still counts in presented().
    if (failure_) return *failure_;
    // The n-th presented token is answered with refresh-n and access_token(n). With the fixture's
    // refresh-0 seeded, the first refresh issues refresh-1.
    const std::size_t issued = presented_.size();
    if (gate_) {
      const std::shared_future<void> gate = *gate_;
      // The number is fixed before unlocking, and the lock is dropped before waiting. Concurrent
      // refreshes keep their own numbers, and presented() is not blocked while an answer is held
      // back.
      lock.unlock();
      gate.wait();
    }
    return Tokens{access_token(issued), fmt::format("refresh-{}", issued), kAda};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> presented_;
  std::optional<Error> failure_;
  std::optional<std::shared_future<void>> gate_;
};

// A credential store whose next `failures` saves fail, as a locked keyring's would.
class FailingSaves final : public CredentialStore {
 public:
  // Wraps a memory store seeded with token; only save is intercepted.
  explicit FailingSaves(std::string token) : inner_(std::move(token)) {}

  void fail_next_saves(int failures) { failures_ = failures; }

  Result<std::optional<std::string>> load() override { return inner_.load(); }
  Result<void> save(std::string_view refresh_token) override {
    // fetch_sub decrements on every save. With failures set to n, the first n saves fail, and
    // after that the counter is zero or below, so every later save goes through.
    if (failures_.fetch_sub(1) > 0)
      return Error::io(std::make_error_code(std::errc::io_error)).context("Keyring said no.");
    return inner_.save(refresh_token);
  }
  Result<void> clear() override { return inner_.clear(); }

 private:
  test::MemoryCredentialStore inner_;
  std::atomic<int> failures_{0};
};

std::optional<std::string> stored(CredentialStore& store) {
  return test::take(store.load());
}

// Looks for a captured event matching both the exact message and the numeric level. The tests pass
// 0 for the final save failure, 1 for a refused refresh, 2 for a replaced file and 3 for sign-in
// notes.
bool logged(const diagnostics::Capture& capture, std::string_view message,
            std::uint8_t record_level) {
  for (const diagnostics::Captured& event : capture.events())
    if (event.record.message == message && event.record.level == record_level) return true;
  return false;
}

class SessionTest : public testing::Test {
 protected:
  // The tests pin a process-wide clock. Clearing it here keeps one test's pinned time from leaking
  // into the next.
  ~SessionTest() override { clock::set_now_for_testing(std::nullopt); }

  // Every session uses the client id client_test, which FakeRefresh ignores.
  [[nodiscard]] Session session(std::shared_ptr<CredentialStore> store) const {
    return test::take(Session::with_client_id("client_test", std::move(store)));
  }
  [[nodiscard]] fs::path session_file() const {
    // The record lives at this fixed path under the temporary HOME, so the fixture can read and
    // write it directly.
    return home_.path() / ".local/share/tessarin/session.toml";
  }
  [[nodiscard]] SessionFile read_session() const {
    return test::take(storage::SessionFiles{session_file().parent_path()}.read());
  }
  void write_session(std::string_view text) const { test::write_file(session_file(), text); }

  // A clock at which a token expiring at `kExpiry` has `left` to live.
  static void pin_clock_before_expiry(std::chrono::milliseconds left) {
    // The clock counts milliseconds while kExpiry counts seconds. For left = 60000 ms the clock
    // reads 1,700,000,000,000 minus 60,000.
    clock::set_now_for_testing(kExpiry * 1000 - static_cast<double>(left.count()));
  }

  const test::TempHome home_;
  // Unsets the workspace variable for every test, so the environment the tests run in cannot
  // change which workspace is selected.
  const test::EnvGuard no_workspace_{"TESSARIN_WORKSPACE", std::nullopt};
  // Seeded with refresh-0, so FakeRefresh's first answer is refresh-1.
  const std::shared_ptr<test::MemoryCredentialStore> store_ =
      std::make_shared<test::MemoryCredentialStore>("refresh-0");
  FakeRefresh workos_;
};

TEST(TokenExpiry, ReadsOnlyAStrictUrlSafePayloadWithANumericExp) {
  struct Case {
    std::string_view token;
    double expected;
  };
  // Expiry comes back in milliseconds, so exp 10 gives 10000. Any token that is not an unpadded
  // URL-safe payload holding exactly one numeric exp gives 0. A missing signature piece is
  // accepted, but a lone piece is not.
  const Case cases[] = {
      {"h.eyJleHAiOjEwfQ.sig", 10000},          // {"exp":10}
      {"h.eyJleHAiOjEuNX0.sig", 1500},          // {"exp":1.5}
      {"h.eyJleHAiOjEwfQ", 10000},              // no signature piece
      {"eyJleHAiOjEwfQ", 0},                    // one piece only
      {"h.eyJleHAiOjEwfQ==.sig", 0},            // padded
      {"h.eyJleHAiOjEwfR.sig", 0},              // non-zero trailing bits
      {"h.eyJleHAiOjEwLCJuIjoiPz8_In0.sig", 10000},    // {"exp":10,"n":"???"}
      {"h.eyJleHAiOjEwLCJuIjoiPz8\xFFIn0.sig", 0},     // the same, a byte for its "_"
      {"h.eyJzdWIiOiJ1In0.sig", 0},             // {"sub":"u"}
      {"h.eyJleHAiOiIxMCJ9.sig", 0},            // {"exp":"10"}
      {"h.WzEwXQ.sig", 0},                      // [10]
      {"h.eyJleHAiOjEwfSB4.sig", 0},            // {"exp":10} x
      {"h.eyJleHAiOjEwLCJleHAiOjIwfQ.sig", 0},  // exp twice
  };
  for (const Case& c : cases)
    EXPECT_EQ(token_expiry::expires_at_ms(c.token), c.expected) << c.token;
}

TEST_F(SessionTest, ConcurrentCallsWithAnEmptyCacheRefreshOnce) {
  test::FakeWorkos fake;
  fake.rotate(5min, 100ms);
  ASSERT_TRUE(store_->save(fake.issue_refresh_token()));
  const Session first = session(store_);
  // The copy shares the original's cache and in-flight refresh, which is what lets the two calls
  // below produce only one request.
  const Session clone = first;
  const Refresh refresh = [base = fake.base()](std::string client_id, std::string token) {
    return workos::refresh_at(base, client_id, token);
  };

  // Both calls start before either is waited on, so they overlap in time.
  Pending<std::string> one = first.access_token_with(false, refresh);
  Pending<std::string> two = clone.access_token_with(false, refresh);
  const std::string token_one = test::take(std::move(one).wait());
  const std::string token_two = test::take(std::move(two).wait());

  EXPECT_EQ(token_one, token_two);
  EXPECT_EQ(fake.requests().size(), 1u);
  // issue_refresh_token seeded refresh-token-1, and the single refresh rotated it to
  // refresh-token-2.
  EXPECT_EQ(stored(*store_), "refresh-token-2");
}

TEST_F(SessionTest, ReusesTheCachedTokenOnlyWithMoreThanAMinuteLeft) {
  struct Case {
    std::chrono::milliseconds left;
    bool force;
    bool refreshes;
  };
  // A cached token is reused only with strictly more than 60000 ms left. At 60001 ms it is reused,
  // at exactly 60000 ms it is refreshed, and force refreshes even with an hour left.
  const Case cases[] = {
      {60001ms, false, false},
      {60000ms, false, true},
      {1h, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} ms left, force {}", c.left.count(), c.force));
    FakeRefresh workos;
    // A fresh store and FakeRefresh for each case keep the request count at one before the second
    // call.
    const Session fresh = session(std::make_shared<test::MemoryCredentialStore>("refresh-0"));
    pin_clock_before_expiry(1h);
    const std::string first = test::take(fresh.access_token_with(false, workos.refresh()).wait());
    // token_expires_at reports the cached expiry in milliseconds, kExpiry times 1000.
    EXPECT_EQ(fresh.token_expires_at(), kExpiry * 1000);

    pin_clock_before_expiry(c.left);
    const std::string second = test::take(fresh.access_token_with(c.force, workos.refresh()).wait());
    EXPECT_EQ(workos.presented().size(), c.refreshes ? 2u : 1u);
    EXPECT_EQ(second == first, !c.refreshes);
  }
}

TEST_F(SessionTest, ATokenRotatedByAnotherProcessIsUsedInsteadOfTheCachedOne) {
  const Session desktop = session(store_);
  pin_clock_before_expiry(1h);
  const std::string cached = test::take(desktop.access_token_with(false, workos_.refresh()).wait());
  // The first refresh rotated refresh-0 into refresh-1 and stored it.
  ASSERT_EQ(stored(*store_), "refresh-1");

  // The command-line tool refreshed with the stored token and saved its replacement.
  ASSERT_TRUE(store_->save("refresh-from-the-tool"));
  // The cached token still has an hour left, yet the session refreshes, presenting the token the
  // other process stored.
  const std::string next = test::take(desktop.access_token_with(false, workos_.refresh()).wait());

  EXPECT_EQ(workos_.presented(), (std::vector<std::string>{"refresh-0", "refresh-from-the-tool"}));
  EXPECT_NE(next, cached);
  EXPECT_EQ(stored(*store_), "refresh-2");
}

TEST_F(SessionTest, ARefusedRefreshExpiresTheSignInUntilTheNextSignIn) {
  // Seeds a record with a workspace and a nameless user, so the test can check that the refusal
  // keeps both and records the reason.
  write_session("workspaceId = \"ws-1\"\n\n[user]\nid = \"user_ada\"\nemail = \"a@b.c\"\n");
  const std::string detail = "invalid_grant (400 Bad Request): The refresh token was revoked.";
  const std::string expired_text = SessionExpired{detail}.message();
  // The refusal is wrapped in extra context, yet the caller's chain equals the bare
  // session-expired message, so that context does not reach the returned error.
  workos_.fail_with(SessionExpired{detail}.error().context("WorkOS refresh failed."));
  const diagnostics::Capture capture;
  const Session desktop = session(store_);

  // The first call presents the token and fails. The second returns the same expiry error without
  // presenting anything, because the stored token is already gone.
  for (int call = 0; call < 2; ++call) {
    const Result<std::string> token = desktop.access_token_with(false, workos_.refresh()).wait();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().chain(), expired_text);
    EXPECT_EQ(token.error().root_kind(), ErrorKind::SessionExpired);
  }
  EXPECT_EQ(workos_.presented().size(), 1u);  // the second call asked nobody
  EXPECT_TRUE(logged(capture, "The tessarin credential refresh failed.", 1));
  EXPECT_EQ(stored(*store_), std::nullopt);
  // The record keeps its user and workspace and gains the refusal detail as its sign-in error.
  EXPECT_EQ(read_session(),
            (SessionFile{Profile{"user_ada", "a@b.c", std::nullopt}, "ws-1", detail}));
  EXPECT_EQ(test::take(desktop.is_signed_in()), false);
  EXPECT_EQ(test::take(desktop.sign_in_error()), expired_text);

  // A new sign-in by the same user id clears the recorded error and keeps the workspace.
  EXPECT_EQ(test::take(desktop.complete_sign_in(Tokens{"access", "refresh-new", kAda}).wait()),
            kAdaProfile);
  EXPECT_EQ(read_session(), (SessionFile{kAdaProfile, "ws-1", std::nullopt}));
  EXPECT_EQ(test::take(desktop.sign_in_error()), std::nullopt);
}

TEST_F(SessionTest, WithoutAStoredTokenNobodyIsSignedIn) {
  // An empty store alone means not signed in. The call fails before any refresh and records no
  // sign-in error.
  ASSERT_TRUE(store_->clear());
  const Session desktop = session(store_);
  const Result<std::string> token = desktop.access_token_with(false, workos_.refresh()).wait();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().chain(), kNotSignedIn);
  EXPECT_TRUE(workos_.presented().empty());
  EXPECT_EQ(test::take(desktop.sign_in_error()), std::nullopt);
}

TEST_F(SessionTest, ACallerThatStopsWaitingLeavesTheRefreshToFinish) {
  std::promise<void> release;
  // Every refresh blocks until release is set, so the first call cannot finish within its 50 ms
  // wait.
  workos_.hold_until(release.get_future().share());
  const Session desktop = session(store_);
  pin_clock_before_expiry(1h);

  std::optional<Result<std::string>> gave_up =
      desktop.access_token_with(false, workos_.refresh()).wait_for(50ms);
  EXPECT_FALSE(gave_up.has_value());
  release.set_value();

  // Waits for the transaction, which holds the cache until it ends.
  EXPECT_EQ(desktop.token_expires_at(), kExpiry * 1000);
  // The abandoned refresh still stored its rotation.
  EXPECT_EQ(stored(*store_), "refresh-1");
  const std::string token = test::take(desktop.access_token_with(false, workos_.refresh()).wait());
  // access_token(1) is the abandoned refresh's token, reused from the cache rather than fetched
  // again.
  EXPECT_EQ(token, access_token(1));
  EXPECT_EQ(workos_.presented().size(), 1u);
}

TEST_F(SessionTest, ARotatedTokenIsSavedAgainAtOnceAndAFinalFailureIsCritical) {
  struct Case {
    int failing_saves;
    bool saved;
  };
  // Two failing saves are absorbed and the third attempt stores the token. Three failures exhaust
  // the attempts, so the call fails and the store keeps refresh-0.
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(fmt::format("{} failing saves", c.failing_saves));
    const auto store = std::make_shared<FailingSaves>("refresh-0");
    FakeRefresh workos;
    const Session desktop = session(store);
    pin_clock_before_expiry(1h);
    const diagnostics::Capture capture;
    store->fail_next_saves(c.failing_saves);

    const Result<std::string> token = desktop.access_token_with(false, workos.refresh()).wait();
    EXPECT_EQ(token.has_value(), c.saved);
    EXPECT_EQ(stored(*store), c.saved ? "refresh-1" : "refresh-0");
    // The level-0 event appears only when the last attempt failed.
    EXPECT_EQ(logged(capture, "Saving the rotated tessarin refresh credential failed.", 0),
              !c.saved);
    if (c.saved) continue;
    // The chain joins the session's message, the store's context and the OS error text, each
    // followed by a colon and a space before the next.
    EXPECT_EQ(token.error().chain(),
              fmt::format("{}: Keyring said no.: {}", kRotatedSaveFailed,
                          os_error_text(std::make_error_code(std::errc::io_error))));

    // The next transaction saves the pending token and needs no request.
    const std::string next = test::take(desktop.access_token_with(false, workos.refresh()).wait());
    // The pending token held in memory is saved now, and the first refresh's access token is
    // returned without a new request.
    EXPECT_EQ(next, access_token(1));
    EXPECT_EQ(stored(*store), "refresh-1");
    EXPECT_EQ(workos.presented().size(), 1u);
  }
}

TEST_F(SessionTest, SignInKeepsTheWorkspaceOfTheSameUserOnly) {
  struct Case {
    std::string_view file;
    std::optional<std::string> workspace;
  };
  // The same user id keeps the workspace, a different one drops it, and a record with no user
  // keeps it. In every case the old sign-in error is cleared.
  const Case cases[] = {
      {"workspaceId = \"ws-1\"\n\n[user]\nid = \"user_ada\"\nemail = \"old@b.c\"\n", "ws-1"},
      {"workspaceId = \"ws-1\"\n\n[user]\nid = \"user_bob\"\nemail = \"bob@b.c\"\n", std::nullopt},
      {"workspaceId = \"ws-1\"\nsignInError = \"expired\"\n", "ws-1"},
  };
  const Session desktop = session(store_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_session(c.file);
    // A new capture for each case, so every case must log its own Signed in at level 3.
    const diagnostics::Capture capture;
    const Profile profile =
        test::take(desktop.complete_sign_in(Tokens{"access", "refresh-new", kAda}).wait());
    EXPECT_EQ(profile, kAdaProfile);
    EXPECT_EQ(read_session(), (SessionFile{kAdaProfile, c.workspace, std::nullopt}));
    EXPECT_EQ(stored(*store_), "refresh-new");
    EXPECT_TRUE(logged(capture, "Signed in.", 3));
  }

  write_session("");
  // Tokens without a user are refused before anything is written. The store keeps refresh-new and
  // the emptied session file stays empty.
  const Result<Profile> userless =
      desktop.complete_sign_in(Tokens{"access", "refresh-other", std::nullopt}).wait();
  ASSERT_FALSE(userless);
  EXPECT_EQ(userless.error().chain(), "WorkOS completed sign-in without returning the user.");
  EXPECT_EQ(stored(*store_), "refresh-new");
  EXPECT_EQ(test::read_file(session_file()), "");
}

TEST_F(SessionTest, SignOutReplacesAnUnreadableSessionFile) {
  // The user table lacks the required email, so the record cannot be read.
  write_session("workspaceId = \"ws-1\"\n[user]\nid = \"user_ada\"\n");  // no email
  const Session desktop = session(store_);
  const diagnostics::Capture capture;

  // Sign-out still clears the stored token and replaces the unreadable file with an empty one,
  // logging the replacement at level 2.
  const Result<void> signed_out = desktop.sign_out().wait();
  ASSERT_TRUE(signed_out) << signed_out.error().chain();
  EXPECT_EQ(stored(*store_), std::nullopt);
  EXPECT_EQ(test::read_file(session_file()), "");
  EXPECT_TRUE(logged(capture, "Replaced an unreadable tessarin session file at sign-out.", 2));
  EXPECT_TRUE(logged(capture, "Signed out.", 3));
}

TEST_F(SessionTest, TheAuthCallbackGivesTheInitialTokenOnceAndNeverToAForcedCall) {
  // Nobody is signed in, so a call that goes through the transaction fails without a request.
  ASSERT_TRUE(store_->clear());
  const Session desktop = session(store_);
  // A call that reaches a real transaction fails with kNotSignedIn here, which tells it apart from
  // a call answered by the initial token.
  const auto expect_transaction = [](const Result<std::string>& token) {
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().chain(), kNotSignedIn);
  };

  const TokenFetcher plain = desktop.auth_fetcher("initial");
  // The initial token is handed out once; the next unforced call goes through the transaction.
  EXPECT_EQ(test::take(plain(false)), "initial");
  expect_transaction(plain(false));

  const TokenFetcher forced = desktop.auth_fetcher("initial");
  // A forced call never receives the initial token.
  expect_transaction(forced(true));
  expect_transaction(forced(false));  // the forced call dropped the initial token
}

TEST_F(SessionTest, TheWorkspaceVariableOverridesTheStoredSelection) {
  struct Case {
    std::optional<std::string> variable;
    std::string_view file;
    std::optional<std::string> selected;
  };
  // Both sources are trimmed before use. A variable that is blank after trimming falls back to the
  // file, and a file value that trims to nothing, even Unicode space, selects nothing.
  const Case cases[] = {
      {std::nullopt, "workspaceId = \" ws-1 \"\n", "ws-1"},
      {" ws-env ", "workspaceId = \"ws-1\"\n", "ws-env"},
      {" \t", "workspaceId = \"ws-1\"\n", "ws-1"},
      {std::nullopt, "workspaceId = \"\u3000\"\n", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Sets or unsets the variable for this case only, on top of the fixture's unset.
    const test::EnvGuard variable("TESSARIN_WORKSPACE", c.variable);
    write_session(c.file);
    EXPECT_EQ(test::take(Session::selected_workspace_id()), c.selected);
  }
}

TEST_F(SessionTest, TheWorkspaceIsSetAndClearedOnlyWhenItIsTheSelectedOne) {
  const diagnostics::Capture capture;
  // Stored exactly as given, untrimmed, unlike the trimmed reading in selected_workspace_id.
  ASSERT_TRUE(Session::set_workspace_id(" ws-1"));
  EXPECT_EQ(test::take(Session::workspace_id()), " ws-1");  // stored as given
  EXPECT_TRUE(logged(capture, "Selected a workspace.", 3));

  // Clearing compares the exact stored text. ws-1 does not match the stored value with its leading
  // space, so nothing is cleared and false is returned.
  EXPECT_FALSE(test::take(Session::clear_workspace_id_if_selected("ws-1")));
  EXPECT_EQ(test::take(Session::workspace_id()), " ws-1");
  EXPECT_TRUE(test::take(Session::clear_workspace_id_if_selected(" ws-1")));
  EXPECT_EQ(test::take(Session::workspace_id()), std::nullopt);
}

// Two processes sharing the state directory and the stored token, as the desktop and the
// command-line tool do, against a WorkOS that spends every refresh token it accepts.
TEST_F(SessionTest, TwoProcessesRefreshingAtOnceEachUseTheTokenTheOtherSaved) {
  test::FakeWorkos fake;
  fake.rotate(5min, 300ms);
  const fs::path credentials = home_.path() / "keyring";
  // Seeds the shared credential file with the fake's first refresh token before either process
  // starts.
  ASSERT_TRUE(test::FileCredentialStore(credentials).save(fake.issue_refresh_token()));

  const auto probe = [&] {
    // Each run gets the shared credential file, the fake's origin, and the test's home as HOME, so
    // both processes use one state directory.
    runtime::process::Command command{TESSARIN_SESSION_PROBE};
    command.arguments = {credentials.string(), fake.origin()};
    command.environment = {{"HOME", home_.path().string()}};
    return runtime::process::run_captured(command, 30s);
  };
  // Both probes start at once so that their refreshes race.
  auto first = std::async(std::launch::async, probe);
  auto second = std::async(std::launch::async, probe);
  const runtime::process::Output outputs[] = {test::take(first.get()), test::take(second.get())};

  for (const runtime::process::Output& output : outputs) {
    EXPECT_TRUE(output.status.success()) << output.standard_error;
    // More than one byte means each process printed a token, not just a newline.
    EXPECT_GT(output.standard_output.size(), 1u);
  }
  std::vector<std::string> presented;
  for (const test::RecordedRequest& request : fake.requests())
    for (const auto& [name, value] : test::form_fields(request.body))
      if (name == "refresh_token") presented.push_back(value);
  // The fake spends each token it accepts. Two distinct tokens in order show the second refresh
  // used the token the first process saved, not the original.
  EXPECT_EQ(presented, (std::vector<std::string>{"refresh-token-1", "refresh-token-2"}));
  test::FileCredentialStore shared(credentials);
  // The second rotation left refresh-token-3 in the shared file.
  EXPECT_EQ(stored(shared), "refresh-token-3");
}

}  // namespace
}  // namespace tessarin::auth::session
