/*
 * Tests the update watch against a fake self-updater whose answers come from one shared Script.
 * The UpdateWatch fixture gives start_watch a factory that builds FakeUpdaters over that Script,
 * plus an offer callback that records each offered version. Each test seeds the Script's queued
 * check results and its download and install results, then polls the counters and UpdateState
 * snapshots with eventually. Setting hold_checks parks a check inside FakeUpdater::check until
 * release_checks clears it. UpdateInstall adds a FakeShell for apply, quit and install_downloaded,
 * and TearDown stops the watch before the fixture's members, which the callbacks capture, are
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "diagnostics/capture.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"
#include "update/watch.hpp"

namespace tessarin::desktop::update {
namespace {

using namespace std::chrono_literals;

// What the fake self-updater answers, shared by every updater the watch builds.
struct Script {
  // Guards every field below; the factory, each FakeUpdater and the fixture's readers all lock it.
  std::mutex mutex;
  // Notified when checked rises and when hold_checks is cleared; check waits on it.
  std::condition_variable changed;
  // Consumed front first, one entry per check; once it is empty a check answers with no release.
  std::deque<Result<std::optional<Release>>> checks;
  // Returned as a copy by every download call, so one failure set here fails each download.
  Result<std::string> download = std::string("package bytes");
  Result<void> install;
  bool hold_checks = false;  // a check waits while this is set
  // Number of updaters the factory has built.
  int made = 0;
  // Raised on entry to check, before the hold wait, so a test can see a check that is still
  // parked.
  int checked = 0;
  // One "version:package" entry per install call, whatever install then returns.
  std::vector<std::string> installed;

  // Clears the flag under the lock and notifies after unlocking, so the woken check re-tests its
  // predicate and finds the hold gone.
  void release_checks() {
    {
      std::lock_guard lock(mutex);
      hold_checks = false;
    }
    changed.notify_all();
  }
};

class FakeUpdater final : public Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // Counts and notifies before waiting, so checked() already reports this check while it is held.
  Result<std::optional<Release>> check(std::stop_token) override {
    std::unique_lock lock(script_->mutex);
    ++script_->checked;
    script_->changed.notify_all();
    // The predicate is re-tested on every wake, so a spurious wakeup cannot end the hold early.
    script_->changed.wait(lock, [&] { return !script_->hold_checks; });
    if (script_->checks.empty()) return std::nullopt;
    Result<std::optional<Release>> next = std::move(script_->checks.front());
    script_->checks.pop_front();
    return next;
  }
  // Ignores the release and the stop token and answers the scripted download result.
  Result<std::string> download(const Release&, std::stop_token) override {
    std::lock_guard lock(script_->mutex);
    return script_->download;
  }
  Result<void> install(const Release& release, std::string_view package) override {
    std::lock_guard lock(script_->mutex);
    // For example, release 0.15.0 with package "bytes" records "0.15.0:bytes".
    script_->installed.push_back(release.version + ":" + std::string(package));
    return script_->install;
  }

 private:
  std::shared_ptr<Script> script_;
};

Release release(std::string version) {
  return Release{std::move(version), "https://updates.example/p.zip", "sig"};
}

using test::eventually;

class UpdateWatch : public testing::Test {
 protected:
  // Captures the Script's shared_ptr by value, so built updaters keep the Script alive; each call
  // raises made.
  MakeUpdater make_updater() {
    return [script = script_]() -> Result<std::unique_ptr<Updater>> {
      std::lock_guard lock(script->mutex);
      ++script->made;
      return std::unique_ptr<Updater>(std::make_unique<FakeUpdater>(script));
    };
  }

  void start(Timings timings) {
    // The offer callback appends under offers_mutex_, which offers() also takes.
    start_watch(state_, WatchSetup{make_updater(),
                                   [this](const std::string& version) {
                                     std::lock_guard lock(offers_mutex_);
                                     offers_.push_back(version);
                                   },
                                   timings});
  }

  int checked() {
    std::lock_guard lock(script_->mutex);
    return script_->checked;
  }
  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<std::string> offers() {
    std::lock_guard lock(offers_mutex_);
    return offers_;
  }

  void TearDown() override { state_->stop_watch(); }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<UpdateState> state_ = std::make_shared<UpdateState>();
  std::mutex offers_mutex_;
  std::vector<std::string> offers_;
  // Read through the Uninstalled callback below; tests set it before calling apply, quit or
  // install_downloaded.
  bool uninstalled_ = false;
  Uninstalled uninstalled = [this] { return uninstalled_; };
};

// Every Timings field is an hour, so the tests using it expect no timed step during their run.
const Timings kSlow{1h, 1h, 1h};

// With hour-long timings, only the wake can account for the check; the empty queue makes it find
// nothing, so the snapshot stays empty.
TEST_F(UpdateWatch, AWakeBeforeTheFirstCheckChecksAtOnce) {
  start(kSlow);
  state_->wake();
  ASSERT_TRUE(eventually([&] { return checked() == 1; }));
  EXPECT_EQ(state_->snapshot(), (UpdateSnapshot{std::nullopt, std::nullopt}));
}

// The first check is parked while three wakes arrive; after the release exactly one more check
// follows, and the 200ms pause shows that no third check comes.
TEST_F(UpdateWatch, WakesDuringACheckGiveExactlyOneMoreCheck) {
  script_->hold_checks = true;
  start(Timings{0s, 1h, 1h});
  ASSERT_TRUE(eventually([&] { return checked() == 1; }));
  state_->wake();
  state_->wake();
  state_->wake();
  script_->release_checks();
  ASSERT_TRUE(eventually([&] { return checked() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(checked(), 2);
}

// The first check fails and the second finds nothing. With a 1h period and a 300ms third field,
// the second check should come soon after the failure, and its success should clear the published
// error. The published text is the context, then ": ", then the cause.
TEST_F(UpdateWatch, AFailedCheckIsPublishedAndRetriedSoonerThanTheUsualPeriod) {
  script_->checks.push_back(Error::other("Could not connect."));
  script_->checks.push_back(std::optional<Release>());
  diagnostics::Capture capture("tessarin_desktop_lib::update=info");
  start(Timings{0s, 1h, 300ms});

  ASSERT_TRUE(eventually([&] { return checked() == 1 && state_->snapshot().error.has_value(); }));
  EXPECT_EQ(
      state_->snapshot(),
      (UpdateSnapshot{std::nullopt,
                      "The update check against the release proxy failed.: Could not connect."}));
  ASSERT_TRUE(eventually([&] { return checked() == 2; }));
  ASSERT_TRUE(eventually([&] { return !state_->snapshot().error.has_value(); }));
  const auto events = capture.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].target, "tessarin_desktop_lib::update");
  EXPECT_EQ(events[0].level, diagnostics::Level::Warn);
}

// A failed download publishes its error and leaves no package held and no version offered.
TEST_F(UpdateWatch, APackageThatDoesNotVerifyIsNotHeld) {
  script_->checks.push_back(std::optional(release("0.15.0")));
  script_->download = Error::other("The package's signature does not verify.");
  start(Timings{0s, 1h, 1h});

  ASSERT_TRUE(eventually([&] { return state_->snapshot().error.has_value(); }));
  EXPECT_EQ(
      state_->snapshot(),
      (UpdateSnapshot{std::nullopt,
                      "The update download failed.: The package's signature does not verify."}));
  EXPECT_FALSE(state_->held_version().has_value());
  EXPECT_TRUE(offers().empty());
}

// Only one release is queued, yet offers repeat at least three times while made and checked stay
// at 1, so the repeats use the held package.
TEST_F(UpdateWatch, AHeldPackageIsOfferedAgainWithoutAskingTheServer) {
  script_->checks.push_back(std::optional(release("0.15.0")));
  start(Timings{0s, 100ms, 1h});

  ASSERT_TRUE(eventually([&] { return offers().size() >= 3; }));
  EXPECT_EQ(offers()[2], "0.15.0");
  EXPECT_EQ(state_->snapshot(), (UpdateSnapshot{"0.15.0", std::nullopt}));
  std::lock_guard lock(script_->mutex);
  EXPECT_EQ(script_->made, 1);
  EXPECT_EQ(script_->checked, 1);
}

// Stopping should return well under a second despite hour-long timings and drop the held package;
// a later wake should not cause a second check.
TEST_F(UpdateWatch, StoppingForUninstallEndsTheWatchAndDropsTheDownload) {
  script_->checks.push_back(std::optional(release("0.15.0")));
  start(Timings{0s, 1h, 1h});
  ASSERT_TRUE(eventually([&] { return state_->held_version().has_value(); }));

  const auto started = std::chrono::steady_clock::now();
  state_->stop_watch();

  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(state_->held_version().has_value());
  state_->wake();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checked(), 1);
  state_->stop_watch();  // a second stop finds nothing to stop
}

// Two wakes before a wait: the first wait returns Woken, and the second times out after 20ms, so
// the wakes merged into one.
TEST(UpdateState, StartsEmptyAndCountsSeveralWakesAsOne) {
  UpdateState state;
  EXPECT_EQ(state.snapshot(), (UpdateSnapshot{std::nullopt, std::nullopt}));
  state.stop_watch();  // never recorded
  state.wake();
  state.wake();
  const std::stop_source stop;
  EXPECT_EQ(state.wait_for_wake(1h, stop.get_token()), WaitEnd::Woken);
  EXPECT_EQ(state.wait_for_wake(20ms, stop.get_token()), WaitEnd::TimedOut);
}

class UpdateInstall : public UpdateWatch {
 protected:
  // Puts a DownloadedUpdate with package "bytes" straight into the state, without running the
  // watch.
  void hold(std::string version) {
    state_->hold(DownloadedUpdate{release(std::move(version)), "bytes"});
  }
  test::FakeShell shell_;
};

TEST_F(UpdateInstall, ApplyInstallsTheHeldPackageAndRestarts) {
  hold("0.15.0");
  ASSERT_TRUE(apply(shell_, *state_, make_updater(), uninstalled));
  EXPECT_EQ(script_->installed, std::vector<std::string>{"0.15.0:bytes"});
  EXPECT_TRUE(shell_.restart_requested());
}

TEST_F(UpdateInstall, ApplyWithNothingWaitingFails) {
  const Result<void> applied = apply(shell_, *state_, make_updater(), uninstalled);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().chain(), "No downloaded update is ready to install.");
  EXPECT_FALSE(shell_.restart_requested());
}

// The returned error carries the install context, but the snapshot holds only the bare cause and
// no version, and the held package is dropped.
TEST_F(UpdateInstall, AFailedInstallIsPublishedAndThePackageIsGone) {
  hold("0.15.0");
  state_->publish_checked("0.15.0");
  script_->install = Error::other("Could not move the new version.");

  const Result<void> applied = apply(shell_, *state_, make_updater(), uninstalled);

  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().chain(),
            "Installing the downloaded update failed.: Could not move the new version.");
  EXPECT_EQ(state_->snapshot(), (UpdateSnapshot{std::nullopt, "Could not move the new version."}));
  EXPECT_FALSE(state_->held_version().has_value());
  EXPECT_FALSE(shell_.restart_requested());
}

TEST_F(UpdateInstall, NothingIsInstalledOnceUninstalled) {
  hold("0.15.0");
  uninstalled_ = true;
  // The refusal comes back as an error, and FakeUpdater::install is never reached.
  const Result<bool> installed = install_downloaded(*state_, make_updater(), uninstalled);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().chain(),
            "tessarin has been uninstalled; the downloaded update is not installed.");
  EXPECT_TRUE(script_->installed.empty());
}

// Nothing waiting stays nothing waiting after an uninstall: no refusal, no warning.
TEST_F(UpdateInstall, AfterAnUninstallNothingWaitingIsStillNothingWaiting) {
  uninstalled_ = true;
  diagnostics::Capture capture("tessarin_desktop_lib::update=warn");

  const Result<void> applied = apply(shell_, *state_, make_updater(), uninstalled);
  quit(shell_, *state_, make_updater(), uninstalled);
  shell_.drain();

  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().chain(), "No downloaded update is ready to install.");
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(shell_.exit_status(), 0);
}

// The first quit has nothing held and logs nothing. The second uses a fresh FakeShell with a
// failing install: it still exits with 0 and logs exactly one event at warn or above.
TEST_F(UpdateInstall, QuitEndsWithStatusZeroWhateverTheInstallDoes) {
  diagnostics::Capture capture("tessarin_desktop_lib::update=warn");
  quit(shell_, *state_, make_updater(), uninstalled);
  shell_.drain();
  EXPECT_EQ(shell_.exit_status(), 0);
  EXPECT_TRUE(capture.events().empty());

  test::FakeShell failing;
  hold("0.15.0");
  script_->install = Error::other("Disk full.");
  quit(failing, *state_, make_updater(), uninstalled);
  failing.drain();
  EXPECT_EQ(failing.exit_status(), 0);
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].record.message,
            "Could not install the downloaded update while quitting.");
}

// Without update settings, spawn_watch should log a single info event.
TEST(UpdateSpawn, ABuildWithoutUpdateSettingsSaysSoOnceAndStartsNothing) {
  diagnostics::Capture capture("tessarin_desktop_lib::update=info");
  test::FakeShell shell;
  const auto state = std::make_shared<UpdateState>();
  spawn_watch(shell, state, [](const std::string&) {});
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, diagnostics::Level::Info);
  EXPECT_EQ(events[0].record.message, "Self-update is not configured in this build.");
}

}  // namespace
}  // namespace tessarin::desktop::update
