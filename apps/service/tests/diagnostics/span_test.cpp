/*
 * Checks how spans give records a trace. A TraceSink records each message together with the
 * innermost trace of its span, and a Dispatch built from filter directives feeds it while a
 * ScopedDispatch holds it. Spans nest, do nothing when filtered out or created before any
 * dispatch, and follow a task spawned inside them. Disabled events never evaluate their fields.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/dispatch.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/span.hpp"
#include "runtime/task.hpp"

namespace tessarin::diagnostics {
namespace {

constexpr Module kLogModule{"tessarin::app"};
constexpr Module kSyncClient{"convex"};

// What reached the sink: each message with the trace it carried.
struct Seen {
  std::string message;
  std::optional<std::string> trace;
  bool operator==(const Seen&) const = default;
};

// Stores every event's message and trace in the fixture's vector. The mutex guards the push, since
// a task's events arrive from a pool thread.
class TraceSink final : public Sink {
 public:
  explicit TraceSink(std::vector<Seen>& seen) : seen_(seen) {}
  void event(const Event& event) noexcept override {
    // innermost_trace is null when no enclosing span has a text trace.
    const std::string* trace = innermost_trace(event.span);
    std::lock_guard lock(mutex_);
    seen_.push_back(Seen{std::string(event.message),
                         trace != nullptr ? std::optional<std::string>(*trace) : std::nullopt});
  }

 private:
  std::mutex mutex_;
  std::vector<Seen>& seen_;
};

class Spans : public testing::Test {
 protected:
  Dispatch dispatch(std::string_view directives) {
    Dispatch dispatch;
    // The directives must parse, because the Result is dereferenced without a check.
    dispatch.add(*Filter::parse(directives), std::make_unique<TraceSink>(seen_));
    return dispatch;
  }
  std::vector<Seen> seen_;
};

TEST_F(Spans, TheInnermostSpanWithATraceGivesIt) {
  const ScopedDispatch scoped(dispatch("tessarin=info"));
  TESSARIN_INFO("before");
  EXPECT_EQ(current_trace(), std::nullopt);
  {
    const Span outer = operation("t1");
    const auto in_outer = outer.enter();
    TESSARIN_INFO("in t1");
    EXPECT_EQ(current_trace(), "t1");
    {
      const auto in_inner = span(Level::Info, "tessarin::app", "inner", {{"trace", "t2"}}).enter();
      TESSARIN_INFO("in t2");
      EXPECT_EQ(current_trace(), "t2");
      // a span without a trace of its own (a number is no trace) leaves the enclosing one
      const auto in_untraced =
          span(Level::Info, "tessarin::app", "untraced", {{"trace", 5}, {"n", 1}}).enter();
      TESSARIN_INFO("untraced");
      EXPECT_EQ(current_trace(), "t2");
    }
    TESSARIN_INFO("back in t1");
  }
  TESSARIN_INFO("after");
  EXPECT_EQ(current_trace(), std::nullopt);
  const std::vector<Seen> expected = {
      {"before", std::nullopt}, {"in t1", "t1"},      {"in t2", "t2"},
      {"untraced", "t2"},       {"back in t1", "t1"}, {"after", std::nullopt},
  };
  EXPECT_EQ(seen_, expected);
}

TEST_F(Spans, ASpanWhoseLevelIsFilteredOutIsANoOp) {
  const ScopedDispatch scoped(dispatch("tessarin=warn"));
  const Span disabled = operation("t1");
  // tessarin=warn disables the operation span. Entering it still works but sets no trace.
  EXPECT_TRUE(disabled.is_disabled());
  const auto entered = disabled.enter();
  EXPECT_EQ(current_trace(), std::nullopt);
  TESSARIN_WARN("inside");
  EXPECT_EQ(seen_, (std::vector<Seen>{{"inside", std::nullopt}}));
}

TEST_F(Spans, NoSpansBeforeLoggingIsSetUp) {
  EXPECT_TRUE(operation("t1").is_disabled());
  // The span is made under a dispatch that is gone by the time the span is entered, and entering
  // it then sets no trace.
  const Span enabled_later = [&] {
    const ScopedDispatch scoped(dispatch("tessarin=info"));
    return operation("t1");
  }();
  const auto entered = enabled_later.enter();
  EXPECT_EQ(current_trace(), std::nullopt);
}

TEST_F(Spans, ATaskSpawnedInsideASpanRunsInIt) {
  const ScopedDispatch scoped(dispatch("tessarin=info"));
  runtime::Task<std::optional<std::string>> task = [] {
    const auto entered = operation("t1").enter();
    // spawn runs while t1 is entered, so the task carries that span.
    return runtime::spawn([] {
      TESSARIN_INFO("in the task");
      return current_trace();
    });
  }();
  // The span stays with the task; this thread has left it.
  EXPECT_EQ(current_trace(), std::nullopt);
  const Result<std::optional<std::string>> trace = std::move(task).wait();
  ASSERT_TRUE(trace.has_value());
  EXPECT_EQ(*trace, "t1");
  EXPECT_EQ(seen_, (std::vector<Seen>{{"in the task", "t1"}}));
  // The pool thread is back outside every span for its next task.
  EXPECT_EQ(runtime::spawn([] { return current_trace(); }).wait().value(), std::nullopt);
}

TEST_F(Spans, DisabledLevelsReachNoSink) {
  const ScopedDispatch scoped(dispatch("tessarin=info"));
  bool evaluated = false;
  const auto mark = [&] {
    evaluated = true;
    return 1;
  };
  // Debug is below tessarin=info and convex has no directive, so neither event reaches the sink
  // and mark() is never called.
  TESSARIN_DEBUG("hidden", {"n", mark()});
  TESSARIN_EVENT_IN(kSyncClient, Level::Error, "other target");
  EXPECT_FALSE(evaluated);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace tessarin::diagnostics
