/*
 * Tests the fake shell used by other tests. Events emitted from two threads must reach the page in
 * each thread's own order. Starting runs setup, then the lookup of the main window, then the Ready
 * event, while a window lookup made from the test thread is refused. A failing setup is returned
 * from start, and no Ready event follows it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_shell.hpp"

namespace tessarin::desktop {
namespace {

using shell::Json;

TEST(FakeShell, EventsReachThePageInTheOrderEachThreadEmittedThem) {
  test::FakeShell fake;
  ASSERT_TRUE(fake.start({}));
  {
    std::jthread first([&] {
      for (int i = 0; i < 200; ++i) fake.emit("activity", Json{{"thread", 1}, {"n", i}});
    });
    std::jthread second([&] {
      for (int i = 0; i < 200; ++i) fake.emit("activity", Json{{"thread", 2}, {"n", i}});
    });
  }
  fake.drain();
  // Indexed by the thread tag, 1 or 2, so slot 0 stays unused. The two threads may interleave, but
  // for each tag n must run 0, 1, 2 and so on.
  int next[3] = {0, 0, 0};
  const std::vector<test::EmittedEvent> events = fake.events();
  ASSERT_EQ(events.size(), 400u);
  for (const test::EmittedEvent& event : events) {
    const int thread = event.payload["thread"].get<int>();
    EXPECT_EQ(event.payload["n"].get<int>(), next[thread]++);
  }
}

TEST(FakeShell, StartsLikeTheRealShellAndRefusesWindowWorkOffTheMainThread) {
  test::FakeShell fake;
  std::vector<std::string> seen;
  shell::App app;
  app.setup = [&](shell::Shell& shell) -> Result<void> {
    seen.push_back("setup");
    const shell::Window* window = TRY(shell.window("main"));
    seen.push_back(window->label());
    return {};
  };
  app.on_run_event = [&](shell::Shell&, shell::RunEvent& event) {
    if (event.kind() == shell::RunEventKind::Ready) seen.push_back("ready");
  };
  ASSERT_TRUE(fake.start(std::move(app)));
  EXPECT_EQ(fake.on_main([&] { return seen; }),
            (std::vector<std::string>{"setup", "main", "ready"}));
  EXPECT_FALSE(fake.on_main([&] { return *fake.main_window()->is_visible(); }));

  // Called directly from the test thread rather than through on_main, so the fake refuses it and
  // records the refusal as its last call.
  const Result<shell::Window*> off_main = fake.window("main");
  ASSERT_FALSE(off_main);
  EXPECT_EQ(fake.calls().back(), "off the main thread: window main");
}

TEST(FakeShell, AFailedSetupStepIsReportedAndNoReadyEventFollows) {
  test::FakeShell fake;
  bool ready = false;
  shell::App app;
  app.setup = [](shell::Shell&) -> Result<void> { return Error::other("No tray."); };
  app.on_run_event = [&](shell::Shell&, shell::RunEvent&) { ready = true; };
  const Result<void> started = fake.start(std::move(app));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().chain(), "No tray.");
  // The failed setup must keep on_run_event from ever setting ready.
  EXPECT_FALSE(fake.on_main([&] { return ready; }));
}

}  // namespace
}  // namespace tessarin::desktop
