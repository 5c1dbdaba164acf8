/*
 * Checks the runtime's spawn and Task pair. spawn runs a callable on another thread and returns a
 * Task handle. Its wait consumes the handle and yields a Result, while wait_for can be called
 * again and gives an empty optional on timeout. An exception that escapes the callable becomes the
 * task's Error and is also passed to the panic hook, which one test swaps out and then restores.
 * Other cases show that dropping a handle lets the work keep running, that blocked tasks each get
 * their own thread, and that move-only captures and values pass through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/panic.hpp"
#include "runtime/task.hpp"

namespace tessarin::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Task, WaitGivesTheValueFromAnotherThread) {
  const auto caller = std::this_thread::get_id();
  Task<std::thread::id> task = spawn([] { return std::this_thread::get_id(); });
  // wait is called on an rvalue, so the handle is spent here; comparing thread ids shows the body
  // did not run inline on the caller.
  const Result<std::thread::id> ran_on = std::move(task).wait();
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_NE(*ran_on, caller);

  Result<void> done = spawn([] {}).wait();
  EXPECT_TRUE(done.has_value());
}

TEST(Task, ResultOfTheFunctionComesBackUnchanged) {
  // A Result returned by the body is nested, not flattened: the outer Result says the task ran,
  // and the inner one carries the body's own error.
  Result<Result<int>> outcome =
      spawn([]() -> Result<int> { return Error::other("Inner."); }).wait();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().message(), "Inner.");
}

TEST(Task, AnEscapingExceptionBecomesTheTaskFailureAndAPanic) {
  std::mutex mutex;
  std::vector<std::optional<std::string>> panics;
  // The hook in place is saved and put back at the end, because the replacement captures locals of
  // this test and runs on task threads, hence the mutex.
  const panic::Hook previous = panic::take_hook();
  panic::set_hook([&](const panic::PanicInfo& info) {
    std::lock_guard lock(mutex);
    panics.push_back(info.message);
  });
  const std::pair<std::function<int()>, std::string> cases[] = {
      {[]() -> int { throw std::runtime_error("boom"); }, "The task ended with an exception: boom"},
      {[]() -> int { throw 7; }, "The task ended with an exception of unknown type."},
  };
  for (const auto& [body, expected] : cases) {
    Result<int> outcome = spawn(body).wait();
    ASSERT_FALSE(outcome.has_value());
    const Error wrapped = std::move(outcome.error()).context("The tessarin sign-out task failed.");
    // The context is joined to the task error with ": ", so the expected chain is the context, a
    // colon and space, then the task's own message.
    EXPECT_EQ(wrapped.chain(), "The tessarin sign-out task failed.: " + expected);
  }
  panic::set_hook(previous);
  // The hook sees the runtime_error's text for the first case and no message at all for the thrown
  // int.
  EXPECT_EQ(panics, (std::vector<std::optional<std::string>>{"boom", std::nullopt}));
}

TEST(Task, WaitForGivesUpWithoutStoppingTheTask) {
  std::promise<void> release;
  Task<int> task = spawn([gate = release.get_future().share()] {
    gate.wait();
    return 42;
  });
  // wait_for takes the handle as an lvalue, so after this timeout the same task is waited on again
  // once the gate opens.
  EXPECT_FALSE(task.wait_for(20ms).has_value());
  EXPECT_FALSE(task.is_finished());
  release.set_value();
  const std::optional<Result<int>> outcome = task.wait_for(10s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, 42);
}

TEST(Task, DroppingTheHandleLetsTheWorkFinish) {
  std::promise<void> release;
  std::promise<int> finished;
  {
    // The handle is destroyed inside this block before the gate opens; finished becoming ready
    // afterwards shows the body still ran to the end.
    auto task = spawn([gate = release.get_future().share(), &finished] {
      gate.wait();
      finished.set_value(7);
    });
  }
  release.set_value();
  std::future<int> result = finished.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

// Tasks that wait for one another only finish when each has a thread of its own.
TEST(Task, BlockedTasksNeverHoldUpOthers) {
  constexpr int kTasks = 24;
  // The barrier releases no task until all 24 have arrived, so the test only passes if every
  // blocked task runs at once; the shared_ptr keeps it alive in each capture.
  auto all_started = std::make_shared<std::barrier<>>(kTasks);
  std::vector<Task<void>> tasks;
  for (int i = 0; i < kTasks; ++i)
    tasks.push_back(spawn([all_started] { all_started->arrive_and_wait(); }));
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(30s).has_value());
}

TEST(Task, MoveOnlyFunctionsAndValues) {
  auto owned = std::make_unique<int>(5);
  Result<std::unique_ptr<int>> back =
      spawn([owned = std::move(owned)]() mutable { return std::move(owned); }).wait();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, 5);
}

}  // namespace
}  // namespace tessarin::runtime
