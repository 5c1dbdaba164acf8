#include "state/desktop_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "auth/workos.hpp"
#include "support/backend_calls.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/process_counts.hpp"
#include "support/signed_in.hpp"

namespace tessarin::desktop::state {
namespace {

using namespace std::chrono_literals;
using account::Account;
using auth::session::Session;
using test::FunctionReply;

constexpr std::string_view kUser =
    R"({"id":"u1","email":"ada@example.com","billing":{"plan":"free","granted":false}})";
// The user as the fake WorkOS's token replies name it; every refresh stores it again.
constexpr std::string_view kAda = "[user]\nid = \"user_01FAKE\"\nemail = \"ada@example.com\"\n";

enum class Fault { None, Fail, Hang };

// Holds back scripted work until it opens, and tells when no scripted work runs.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    set([&] { open_ = true; });
  }
  void enter() {
    set([&] { ++busy_; });
  }
  void leave() {
    set([&] { --busy_; });
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  template <class Change>
  void set(Change change) {
    {
      const std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int busy_ = 0;
};

// Fails, waits at the gate, or lets the work go on.
Result<void> meet(Fault fault, Gate& gate, std::string_view failure) {
  if (fault == Fault::Fail) return Error::other(std::string(failure));
  if (fault == Fault::Hang) gate.wait();
  return {};
}

// A signed-in user whose WorkOS refresh and backend connect can be made to fail or hang.
class Scripted {
 public:
  Scripted() {
    signed_in_.backend.script("users:me", FunctionReply::returns(std::string(kUser)));
    write_session(kAda);
  }
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;
  ~Scripted() {
    gate_->open();
    gate_->wait_idle();
  }

  // With `refresh_every_time`, every token step asks WorkOS; otherwise only the first.
  [[nodiscard]] std::shared_ptr<DesktopState> desktop(Timings timings,
                                                      bool refresh_every_time = false) {
    auth::session::Timings session_timings;
    if (refresh_every_time) session_timings.reuse_margin = std::chrono::hours(1);
    Session session = test::SignedIn::take(
        Session::with_client_id("client_test", signed_in_.store, session_timings));
    return std::make_shared<DesktopState>(std::move(session), services(), timings);
  }

  // Reads the user's backend profile id, after failing or waiting as scripted. It owns what
  // it uses, as a request that may be cut off must.
  [[nodiscard]] auto request(Fault fault) const {
    return [fault, gate = gate_](const Account& account) -> Result<std::string> {
      const Busy busy(*gate);
      TRY(meet(fault, *gate, "The backend refused the request."));
      const std::optional<account::UserView> user = TRY(account.me());
      return user ? user->id : "";
    };
  }

  void write_session(std::string_view text) const {
    test::write_file(signed_in_.home.path() / ".local/share/tessarin/session.toml", text);
  }

  Gate& gate() { return *gate_; }
  test::FakeBackend& backend() { return signed_in_.backend; }
  [[nodiscard]] int connects() const { return connects_; }

  std::atomic<Fault> token_fault = Fault::None;
  std::atomic<Fault> connect_fault = Fault::None;

 private:
  class Busy {
   public:
    explicit Busy(Gate& gate) : gate_(gate) { gate_.enter(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() { gate_.leave(); }

   private:
    Gate& gate_;
  };

  [[nodiscard]] Services services() {
    return Services{
        .refresh = [this](std::string client_id, std::string token) -> Result<auth::workos::Tokens> {
          const Busy busy(*gate_);
          TRY(meet(token_fault, *gate_, "WorkOS is unreachable."));
          return signed_in_.refresh()(std::move(client_id), std::move(token));
        },
        .connect = [this](const Session& session) -> Result<Account> {
          const Busy busy(*gate_);
          ++connects_;
          TRY(meet(connect_fault, *gate_, "The backend is unreachable."));
          return Account::connect(session, signed_in_.options());
        },
    };
  }

  test::SignedIn signed_in_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<int> connects_ = 0;
};

TEST(WithAccount, EachOutcomeEmptiesOrKeepsTheCachedConnectionAsItsRowSays) {
  struct Case {
    std::string_view name;
    Fault token;
    Fault connect;
    Fault request;
    std::optional<std::string_view> session;  // session.toml during the call
    std::string_view error;                   // the chain's start; empty: the call succeeds
    bool connects;                            // the call itself opens a connection
    bool kept;                                // the next call reuses the connection
  };
  constexpr Fault kNone = Fault::None;
  constexpr std::string_view kTokenTimeout =
      "Authenticating the tessarin account timed out after 15 seconds; the credential "
      "transaction is still completing safely.";
  constexpr std::string_view kBob = "[user]\nid = \"user_bob\"\nemail = \"bob@example.com\"\n";
  // name, token, connect, request, session.toml, error, connects, kept
  const Case cases[] = {
      {"token step times out", Fault::Hang, kNone, kNone, {}, kTokenTimeout, false, false},
      {"token step fails", Fault::Fail, kNone, kNone, {}, "WorkOS is unreachable.", false, false},
      {"profile cannot be read", kNone, kNone, kNone, "[user\n",
       "Failed to parse tessarin session file", false, true},
      {"no stored profile", kNone, kNone, kNone, "workspaceId = \"ws-1\"\n",
       "The saved tessarin sign-in has no profile; sign in again.", false, true},
      {"another profile", kNone, kNone, kNone, kBob, "", true, true},
      {"connect times out", kNone, Fault::Hang, kNone, {}, "Connecting to tessarin timed out.",
       true, false},
      {"connect fails", kNone, Fault::Fail, kNone, {}, "The backend is unreachable.", true, false},
      {"request times out", kNone, kNone, Fault::Hang, {}, "The tessarin request timed out.",
       false, true},
      {"request fails", kNone, kNone, Fault::Fail, {}, "The backend refused the request.", false,
       true},
      {"success", kNone, kNone, kNone, {}, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted;
    const std::shared_ptr<DesktopState> desktop =
        scripted.desktop({2s, 2s, 2s}, c.token != Fault::None);
    // The connect step runs only while the slot is empty.
    if (c.connect == Fault::None) {
      ASSERT_EQ(desktop->with_account(scripted.request(Fault::None)), "u1");
    }
    const int connected_before = scripted.connects();

    scripted.token_fault = c.token;
    scripted.connect_fault = c.connect;
    if (c.session) scripted.write_session(*c.session);
    const Result<std::string> outcome = desktop->with_account(scripted.request(c.request));
    if (c.error.empty()) {
      EXPECT_EQ(outcome, "u1");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().chain().starts_with(c.error)) << outcome.error().chain();
    }
    EXPECT_EQ(scripted.connects() > connected_before, c.connects);

    scripted.token_fault = Fault::None;
    scripted.connect_fault = Fault::None;
    if (!c.error.empty()) scripted.write_session(kAda);
    scripted.gate().open();
    scripted.gate().wait_idle();
    const int connected_after = scripted.connects();
    ASSERT_EQ(desktop->with_account(scripted.request(Fault::None)), "u1");
    EXPECT_EQ(scripted.connects() == connected_after, c.kept);
  }
}

TEST(WithAccount, ALimitStartsOnlyOnceTheSlotIsHeld) {
  Scripted scripted;
  // The request limit is the one a call that counted its wait for the slot would overrun;
  // the others are generous so that a busy machine does not fail the first connect.
  const std::shared_ptr<DesktopState> desktop = scripted.desktop({10s, 10s, 200ms});
  const Result<std::string> connected = desktop->with_account(scripted.request(Fault::None));
  ASSERT_TRUE(connected) << connected.error().chain();
  auto slow = [](const Account&) -> Result<int> {
    std::this_thread::sleep_for(150ms);
    return 1;
  };

  std::future<Result<int>> first =
      std::async(std::launch::async, [&] { return desktop->with_account(slow); });
  std::future<Result<int>> second =
      std::async(std::launch::async, [&] { return desktop->with_account(slow); });

  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 1);
}

TEST(WithAccount, ARequestCutOffAtItsLimitMakesNoFurtherCallAndTheNextWaitsForIt) {
  Scripted scripted;
  std::shared_ptr<DesktopState> desktop = scripted.desktop({10s, 10s, 1s});
  ASSERT_EQ(desktop->with_account(scripted.request(Fault::None)), "u1");
  const std::size_t connected_at = scripted.backend().messages().size();
  const int connected = scripted.connects();
  auto reached = std::make_shared<std::promise<Result<std::string>>>();
  std::future<Result<std::string>> late = reached->get_future();

  // Held at the gate until after its limit, then it would ask for the profile.
  const Result<std::string> cut = desktop->with_account(
      [reached, request = scripted.request(Fault::Hang)](const Account& account) {
        Result<std::string> outcome = request(account);
        reached->set_value(outcome);
        return outcome;
      });
  // No two requests use the connection at once: the next waits for the cut-off one to end.
  std::future<Result<std::string>> next_call = std::async(
      std::launch::async, [&] { return desktop->with_account(scripted.request(Fault::None)); });
  EXPECT_EQ(next_call.wait_for(300ms), std::future_status::timeout);
  scripted.gate().open();
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  const Result<std::string> late_outcome = late.get();
  const Result<std::string> next = next_call.get();

  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().chain(), "The tessarin request timed out.");
  ASSERT_FALSE(late_outcome);
  EXPECT_EQ(late_outcome.error().chain(),
            "Convex profile request failed.: The backend call was abandoned.");
  EXPECT_EQ(next, "u1");
  EXPECT_EQ(scripted.connects(), connected);
  // Only the next call's query reached the backend.
  EXPECT_EQ(test::calls_since(scripted.backend(), connected_at),
            (std::vector<test::SentCall>{{"Query", "users:me", nlohmann::json::object()}}));
}

// A stalled backend: every connect or request of the call is cut off at its limit. What each
// attempt opened, and the threads that waited for it, must end with it.
TEST(WithAccount, TimeOutsOfAStalledBackendLeaveNoThreadsOrDescriptorsBehind) {
  struct Case {
    std::string_view step;
    std::string_view held;  // the function that never answers
    Timings timings;
    std::string_view error;
  };
  const Case cases[] = {
      {"connect", "users:me", {10s, 300ms, 10s}, "Connecting to tessarin timed out."},
      {"request", "workspaces:listMine", {10s, 10s, 300ms}, "The tessarin request timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Scripted scripted;
    const std::shared_ptr<DesktopState> desktop = scripted.desktop(c.timings);
    // The request's case starts connected; the connect's is cut off from its first attempt.
    if (c.step == "request") ASSERT_EQ(desktop->with_account(scripted.request(Fault::None)), "u1");
    const test::ProcessCounts before = test::ProcessCounts::now();
    scripted.backend().script(c.held, FunctionReply::unanswered());

    for (int attempt = 0; attempt < 10; ++attempt) {
      const Result<std::vector<account::WorkspaceView>> outcome = desktop->with_account(
          [](const Account& account) { return account.list_workspaces(); });
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().chain(), c.error);
    }

    // A few idle threads of the task pool may stay; they end after a while by themselves.
    EXPECT_TRUE(test::eventually(
        [&] { return test::ProcessCounts::now().within(before, 4); }, 15s))
        << "before: " << before << "; after: " << test::ProcessCounts::now();
  }
}

TEST(WithAccount, AResetEndsTheRunningCallAndItsConnection) {
  struct Case {
    std::string_view step;
    std::string_view held;
  };
  const Case cases[] = {{"connect", "users:me"}, {"request", "workspaces:listMine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Scripted scripted;
    const std::shared_ptr<DesktopState> desktop = scripted.desktop({10s, 5s, 5s});
    ASSERT_EQ(desktop->with_account(scripted.request(Fault::None)), "u1");
    if (c.step == "connect") desktop->reset_account();
    scripted.backend().script(c.held, FunctionReply::unanswered());
    const std::size_t before = scripted.backend().messages().size();
    std::future<Result<std::vector<account::WorkspaceView>>> running =
        std::async(std::launch::async, [&] {
          return desktop->with_account(
              [](const Account& account) { return account.list_workspaces(); });
        });
    ASSERT_TRUE(test::eventually([&] {
      for (const test::SentCall& call : test::calls_since(scripted.backend(), before))
        if (call.path == c.held) return true;
      return false;
    }));

    const auto started = std::chrono::steady_clock::now();
    desktop->reset_account();

    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const Result<std::vector<account::WorkspaceView>> ended = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().chain().ends_with("The backend call was abandoned."))
        << ended.error().chain();
    EXPECT_TRUE(test::eventually([&] { return scripted.backend().open_connections() == 0; }));
  }
}

}  // namespace
}  // namespace tessarin::desktop::state
