/*
 * Tests the panic support, whose process-wide hook gets a PanicInfo for each exception escaping a
 * task and for each explicit panic. An explicit panic prints the thread name, location and
 * message, then aborts. An installed terminate handler runs the hook before the previous handler,
 * and a panic inside the hook aborts. RecordingHook swaps its own hook in for one test and puts
 * the old one back.
 */
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/panic.hpp"
#include "runtime/thread_name.hpp"

namespace tessarin {
namespace {
namespace panic = runtime::panic;
using panic::PanicInfo;

// Installs a hook that records what it saw and then chains to the hook it replaced, and
// puts the replaced hook back on scope exit.
class RecordingHook {
 public:
  // The lambda captures this, so the object must stay in place while the hook is installed. The
  // destructor restores the previous hook before seen_ is destroyed.
  RecordingHook() : previous_(panic::take_hook()) {
    panic::set_hook([this](const PanicInfo& info) {
      seen_.push_back(info);
      // Forwarding keeps whatever the replaced hook did.
      previous_(info);
    });
  }
  ~RecordingHook() { panic::set_hook(previous_); }

  [[nodiscard]] const std::vector<PanicInfo>& seen() const { return seen_; }

 private:
  panic::Hook previous_;
  std::vector<PanicInfo> seen_;
};

// Both calls return, and the thread runs on to its join. A std::runtime_error gives its text, a
// thrown int gives no message, and neither carries a location.
TEST(Panic, AnExceptionEscapingATaskRunsTheHookAndTheThreadGoesOn) {
  RecordingHook hook;
  std::thread([] {
    runtime::thread_name::set("worker");
    panic::exception_escaped(std::make_exception_ptr(std::runtime_error("disk on fire")));
    panic::exception_escaped(std::make_exception_ptr(42));
  }).join();

  ASSERT_EQ(hook.seen().size(), 2u);
  EXPECT_EQ(hook.seen()[0].message, "disk on fire");
  EXPECT_FALSE(hook.seen()[0].location.has_value());
  EXPECT_EQ(hook.seen()[1].message, std::nullopt);
}

TEST(PanicDeathTest, ExplicitPanicPrintsThreadLocationAndMessageThenAborts) {
  // Points at the next line, so the panic call must stay on that line for the expected location to
  // match.
  const auto line = std::source_location::current().line() + 1;
  EXPECT_DEATH(panic::panic("invariant broken"), "thread 'main' panicked at .*panic_test.cpp:" +
                                                     std::to_string(line) + ":\ninvariant broken");
}

TEST(PanicDeathTest, AnUncaughtExceptionRunsTheHookThenThePreviousTerminateHandler) {
  // The throwing thread has no name and prints as '<unnamed>'. The previous terminate handler's
  // message follows the hook's output.
  EXPECT_DEATH(
      {
        panic::install_terminate_handler();
        std::thread([] { throw std::runtime_error("nobody caught me"); }).join();
      },
      "thread '<unnamed>' panicked:\nnobody caught me\n"
      "terminate called after throwing an instance of 'std::runtime_error'");
}

// The hook panics while the first panic is being handled, so the process aborts with this message
// instead of calling the hook again.
TEST(PanicDeathTest, APanicInsideTheHookAbortsInsteadOfRecursing) {
  EXPECT_DEATH(
      {
        panic::set_hook([](const PanicInfo&) { panic::panic("again"); });
        panic::panic("first");
      },
      "panicked while processing a panic");
}

}  // namespace
}  // namespace tessarin
