/*
 * Tests the activity watch against a scripted server on the daemon's socket, and against the real
 * daemon driven by MCP sessions. Each test freezes the clock and starts the watch through
 * spawn_watch on a FakeShell. It then observes three outputs: the "activity" events emitted to the
 * page, the busy flags the tray receives through BusyLog, and the ActivityState history. The
 * timing tests measure gaps between subscriptions by polling the server's request list.
 */
#include "activity/watch.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_processes.hpp"
#include "clock.hpp"
#include "diagnostics/capture.hpp"
#include "paths.hpp"
#include "support/fake_shell.hpp"
#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::desktop::activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessarin::activity::ActivityEvent;
using tessarin::activity::ActivityKind;
using tessarin::activity::ActivityPhase;
using tessarin::activity::Endpoint;
using test::LocalApiServer;
using test::Script;
using Clock = std::chrono::steady_clock;

constexpr double kNow = 1'000'000;

ActivityEvent event(std::string id, ActivityPhase phase,
                    std::optional<Endpoint> peer = Endpoint{"helper", "h1"}) {
  return {
      std::move(id), kNow,        ActivityKind::tool_call, phase, {"tester", "s1"}, std::move(peer),
      "ping_agent",  std::nullopt};
}

// One compact JSON line per event, the form the scripted stream sends.
std::string line(const ActivityEvent& event) {
  return json::to_compact(json::write(event));
}

// Polls every 2 ms until the condition holds or the limit passes, returning false on timeout so
// callers can ASSERT on it.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  for (const auto deadline = Clock::now() + limit; !condition();) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Short enough to see several reconnects within a test: 100 ms after a clean end against 600 ms
// after an error.
Timings short_timings() {
  return {.tick = 50ms, .after_end = 100ms, .after_error = 600ms};
}

// What the tray hears.
class BusyLog {
 public:
  // The watch calls the sink from its own thread while the test reads calls(), hence the mutex on
  // both sides.
  BusySink sink() {
    return [this](bool busy) {
      const std::lock_guard lock(mutex_);
      calls_.push_back(busy);
    };
  }

  [[nodiscard]] std::vector<bool> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> calls_;
};

class ActivityWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { clock::set_now_for_testing(kNow); }
  void TearDown() override { clock::set_now_for_testing(std::nullopt); }

  std::shared_ptr<WatchHandle> watch(Timings timings = short_timings()) {
    return spawn_watch(shell_, state_, busy_.sink(), timings);
  }

  // The payloads of the "activity" events the page received, in order.
  std::vector<json::Value> page_events() {
    // The fake shell is drained first so that events queued so far are included in the list.
    shell_.drain();
    std::vector<json::Value> payloads;
    for (const test::EmittedEvent& emitted : shell_.events()) {
      EXPECT_EQ(emitted.event, "activity");
      payloads.push_back(emitted.payload);
    }
    return payloads;
  }

  const test::TempHome home_;
  test::FakeShell shell_;
  BusyLog busy_;
  const std::shared_ptr<ActivityState> state_ = std::make_shared<ActivityState>();
};

// The daemon's activity stream played by a stand-in on the socket.
class ScriptedDaemon : public ActivityWatchTest {
 protected:
  // When each of the next `count` subscriptions arrived.
  std::vector<Clock::time_point> arrivals(std::size_t count) {
    // Each request is stamped when a poll first notices it. If several arrive between two polls
    // they share one timestamp, and a 10 s timeout returns fewer than count.
    std::vector<Clock::time_point> times;
    const std::size_t before = server_.requests().size();
    wait_until([&] {
      const std::size_t seen = server_.requests().size() - before;
      while (times.size() < std::min(seen, count)) times.push_back(Clock::now());
      return times.size() == count;
    });
    return times;
  }

  LocalApiServer server_{*paths::socket_path()};
};

TEST_F(ScriptedDaemon, EveryEventReachesThePageUnchangedAndTheTrayIsBusyWhileActivityIsLive) {
  // Event "b" has no peer and the second completion of "a" repeats the first, which covers the two
  // cases the history skips.
  const std::vector<ActivityEvent> events = {
      event("a", ActivityPhase::started),
      event("b", ActivityPhase::started, std::nullopt),
      event("a", ActivityPhase::completed),
      event("a", ActivityPhase::completed),
  };
  std::vector<std::string> lines;
  for (const ActivityEvent& streamed : events) lines.push_back(line(streamed));
  // hold_open keeps the connection after the lines, so the watch never resubscribes and exactly
  // one request is seen.
  server_.on("activity", Script::stream(lines).hold_open());
  const auto handle = watch();

  ASSERT_TRUE(wait_until([&] { return page_events().size() == events.size(); }));
  const std::vector<json::Value> payloads = page_events();
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(payloads[i], json::write(events[i])) << i;
  // The event without a peer and the repeated one reach the page but no history.
  EXPECT_EQ(busy_.calls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(state_->recent(), (std::vector<ActivityEvent>{events[0], events[2]}));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(server_.requests()[0].starts_with(R"({"command":"activity",)"));
}

TEST_F(ScriptedDaemon, TheTrayStopsAtTheTickAfterUnfinishedActivityExpires) {
  server_.on("activity", Script::stream({line(event("a", ActivityPhase::started))}).hold_open());
  const auto handle = watch();
  // The started event alone makes the tray busy.
  ASSERT_TRUE(wait_until([&] { return busy_.calls() == std::vector<bool>{true}; }));

  // Moving the clock past the group's lifetime lets the next 50 ms tick find nothing live and
  // report idle, well within the 2 s limit.
  clock::set_now_for_testing(kNow + tessarin::activity::kGroupLifetimeMillis + 1);
  EXPECT_TRUE(wait_until([&] { return busy_.calls() == std::vector<bool>{true, false}; }, 2s));
  // Going idle comes from the tick, not from a new subscription.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ScriptedDaemon, SubscribesAgainOneWaitAfterACleanEndAndALongerOneAfterAFailure) {
  // The two waits far enough apart that a loaded machine's late arrivals cannot blur them.
  Timings timings = short_timings();
  // 1500 ms against the 100 ms after a clean end.
  timings.after_error = 1500ms;
  struct Row {
    std::string name;
    Script script;
    std::chrono::milliseconds wait;
    bool busy;  // each connection makes the tray busy, then idle as it ends
    std::string warning;
  };
  // Only the clean end streams a started event and then closes, so only it toggles the tray. All
  // three failures wait after_error, and only the malformed line logs a warning.
  const Row rows[] = {
      {"clean end", Script::stream({line(event("a", ActivityPhase::started))}), timings.after_end,
       true, ""},
      {"refused", Script::error("not yet"), timings.after_error, false, ""},
      {"closed before replying", Script(), timings.after_error, false, ""},
      {"malformed line", Script::stream({R"({"id":"a")"}), timings.after_error, false,
       "The local tessarin daemon streamed malformed JSON."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.on("activity", row.script);
    const diagnostics::Capture capture("tessarin_desktop_lib=trace");
    // busy_ accumulates over all rows, so only the calls after this index belong to this row.
    const std::size_t busy_before = busy_.calls().size();
    auto handle = watch(timings);
    // Three arrivals give two gaps to check against the row's wait.
    const std::vector<Clock::time_point> times = arrivals(3);
    handle->stop();

    ASSERT_EQ(times.size(), 3u);
    // Arrivals are seen by polling, each a little late.
    for (std::size_t i = 1; i < times.size(); ++i) {
      // The gap may be 20 ms short and up to one second long; for the clean end that means between
      // 80 ms and 1100 ms.
      EXPECT_GE(times[i] - times[i - 1], row.wait - 20ms);
      EXPECT_LT(times[i] - times[i - 1], row.wait + 1000ms);
    }
    const std::vector<bool> busy = busy_.calls();
    const std::vector<bool> heard(busy.begin() + busy_before, busy.end());
    if (row.busy) {
      ASSERT_GE(heard.size(), 4u);
      // Two finished connections give at least true, false, true, false; the third may be stopped
      // mid-way.
      for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], i % 2 == 0) << i;
    } else {
      EXPECT_TRUE(heard.empty());
    }
    const std::vector<diagnostics::Captured> events = capture.events();
    if (row.warning.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_FALSE(events.empty());
    for (const diagnostics::Captured& captured : events) {
      EXPECT_EQ(captured.level, diagnostics::Level::Warn);
      EXPECT_EQ(captured.target, "tessarin_desktop_lib::activity");
      EXPECT_EQ(captured.record.message, "Lost the daemon's activity stream.");
      // The warning's fields, as compact JSON, must contain the row's message.
      EXPECT_NE(json::to_compact(json::Value(captured.record.fields)).find(row.warning),
                std::string::npos);
    }
  }
}

TEST_F(ScriptedDaemon, AStoppedWatchNeverSubscribesAgainSoTheStateDirectoryStaysRemoved) {
  // Streams that end at once: without the stop the watch would reconnect every 20 ms.
  server_.on("activity", Script::stream({}));
  // With every wait at 20 ms, the watch keeps resubscribing until it is stopped.
  auto handle = watch({.tick = 50ms, .after_end = 20ms, .after_error = 20ms});
  ASSERT_EQ(arrivals(3).size(), 3u);

  handle->stop();
  const std::size_t subscriptions = server_.requests().size();
  const fs::path state_dir = home_.path() / paths::kStateDirRelative;
  fs::remove_all(state_dir);
  // 300 ms is fifteen reconnect waits; in that time the request count must not grow and the
  // directory must not reappear.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(state_dir));
  EXPECT_EQ(server_.requests().size(), subscriptions);
  // A second stop on a stopped handle must return without blocking.
  handle->stop();
}

// Quit, the clean uninstall and a failed start-up all wait for the stop, whatever the watch
// is doing and however the daemon behaves.
TEST_F(ActivityWatchTest, StopEndsTheWatchAtOnceInEveryPhase) {
  const fs::path socket = *paths::socket_path();
  // The server is returned as shared_ptr<void> so that each row can hold either kind of daemon
  // alive for its duration.
  const auto scripted = [&socket](Script script) {
    auto daemon = std::make_shared<LocalApiServer>(socket);
    daemon->on("activity", std::move(script));
    return std::shared_ptr<void>(daemon);
  };
  // A full accept queue leaves the connect pending, while an empty one accepts but never replies.
  const auto silent = [&socket](bool full) {
    auto daemon = std::make_shared<test::SilentListener>(socket);
    if (full) daemon->fill_queue();
    return std::shared_ptr<void>(daemon);
  };
  struct Row {
    std::string name;
    std::function<std::shared_ptr<void>()> daemon;
  };
  const Row rows[] = {
      {"connecting to a daemon that never accepts", [&] { return silent(true); }},
      {"waiting for an acknowledgement that never comes", [&] { return silent(false); }},
      {"following", [&] { return scripted(Script::stream({}).hold_open()); }},
      {"waiting after a failure", [&] { return scripted(Script::error("not yet")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::shared_ptr<void> daemon = row.daemon();
    const diagnostics::Capture capture("tessarin_desktop_lib=trace");
    // The default timings, so that ending a long wait quickly is up to the stop alone.
    auto handle = watch(Timings{});  // the application's own
    // The watch subscribes at once; by now it is in the row's phase.
    std::this_thread::sleep_for(200ms);

    const Clock::time_point asked = Clock::now();
    handle->stop();
    // The stop must return within 500 ms in every phase.
    EXPECT_LT(Clock::now() - asked, 500ms);
    // No warning may be logged: a stopped stream is not reported as lost.
    EXPECT_TRUE(capture.events().empty()) << "a stop loses no stream";
  }
}

// `tessarin mcp` sessions calling tools through the real daemon, as the agents do.
TEST_F(ActivityWatchTest, AToolCallOfAnAgentReachesThePageAndTheTray) {
  // Each MCP session runs in its own project directory under the temporary home.
  const auto project = [&](std::string_view name) {
    fs::create_directories(home_.path() / name);
    return home_.path() / name;
  };
  const test::DaemonProcess daemon;
  test::McpProcess alice(project("alpha"));
  test::McpProcess bob(project("beta"));
  alice.initialize("claude-code");
  bob.initialize("codex");
  const auto handle = watch(Timings{});

  // Until the watch follows the stream (the listing's own activity reaches the page) and Bob
  // is present.
  json::Value others;
  // The listing's own activity reaching the page shows that the watch follows the stream, and one
  // other agent shows that Bob is present.
  ASSERT_TRUE(wait_until([&] {
    others = alice.tool("list_agents").data["agents"];
    return !page_events().empty() && others.size() == 1;
  }));
  EXPECT_TRUE(busy_.calls().empty()) << "a listing involves no other agent";

  // Alice pings Bob's id, so the call has a peer and should make the tray busy.
  const test::ToolReply pinged =
      alice.tool("ping_agent", {{"agent", others[0]["id"]}, {"message", "build is green"}});
  ASSERT_FALSE(pinged.is_error) << pinged.text;
  std::vector<json::Value> pings;
  ASSERT_TRUE(wait_until([&] {
    pings.clear();
    for (const json::Value& payload : page_events())
      if (payload["detail"] == "ping_agent") pings.push_back(payload);
    // The ping shows up as a started and a completed payload.
    return pings.size() == 2;
  }));

  const json::Value& ping_started = pings[0];
  const json::Value& ping_completed = pings[1];
  EXPECT_EQ(ping_started["phase"], "started");
  EXPECT_EQ(ping_completed["phase"], "completed");
  for (const json::Value& payload : {ping_started, ping_completed}) {
    // The names combine each client's name with its project directory.
    EXPECT_EQ(payload["actor"]["name"], "claude-code (alpha)");
    EXPECT_EQ(payload["peer"]["name"], "codex (beta)");
  }
  EXPECT_EQ(busy_.calls(), (std::vector<bool>{true, false}));
  std::vector<json::Value> kept;
  for (const ActivityEvent& held : state_->recent()) kept.push_back(json::write(held));
  // The history holds exactly the ping's two events, the same as the page received.
  EXPECT_EQ(kept, (std::vector<json::Value>{ping_started, ping_completed}));
}

}  // namespace
}  // namespace tessarin::desktop::activity
