/*
 * Tests the shell's command invocation: a `shell::Reply` delivers exactly one answer no matter how
 * many threads answer it or whether it is dropped unanswered. Unknown command names and unparsable
 * requests are refused by the shell itself. `worker_app` serves one command by handing a copy of
 * the reply to a thread of its own, and that thread then tries a second answer. `FakeShell` starts
 * the app, and its `invoke` futures carry the resulting `Answer`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/invoke.hpp"
#include "support/fake_shell.hpp"

namespace tessarin::desktop {
namespace {

using shell::Json;

using shell::Answer;
using shell::Invocation;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;

// A timeout is recorded as a failure, but get() still blocks until an answer comes.
Answer wait_for(std::future<Answer>& answer) {
  EXPECT_EQ(answer.wait_for(kWait), std::future_status::ready);
  return answer.get();
}

// Serves "desktop_snapshot" from a thread of its own, the way task commands answer.
shell::App worker_app(std::vector<std::jthread>& workers, std::atomic<int>& second_answers) {
  shell::App app;
  app.on_invoke = [&](Invocation& call) {
    if (call.command != "desktop_snapshot") return false;
    // The thread gets its own copies of the reply and the arguments; a missing agentCursor answers
    // with a null cursor.
    workers.emplace_back([&second_answers, reply = call.reply, args = call.arguments] {
      reply.resolve(Json{{"cursor", args.value("agentCursor", Json())}});
      // The reject comes after the resolve and must report that it was not delivered, so the count
      // should end at 1.
      if (!reply.reject(Json{{"operation", "desktop_snapshot"}})) ++second_answers;
    });
    return true;
  };
  return app;
}

TEST(Invoke, ATaskAnswersOnceFromAnotherThread) {
  std::vector<std::jthread> workers;
  std::atomic<int> second_answers = 0;
  test::FakeShell fake;
  ASSERT_TRUE(fake.start(worker_app(workers, second_answers)));

  auto answer = fake.invoke("desktop_snapshot", Json{{"agentCursor", "c1"}});
  const Answer given = wait_for(answer);
  EXPECT_EQ(given.kind, Answer::Kind::Result);
  EXPECT_EQ(given.value, (Json{{"cursor", "c1"}}));
  // Clearing the jthreads joins them, so the worker's reject has run before the count is read.
  fake.on_main([&] { workers.clear(); });
  EXPECT_EQ(second_answers, 1);
}

TEST(Invoke, RacingAnswersDeliverExactlyOne) {
  std::atomic<int> delivered = 0;
  {
    // Sixteen threads answer copies of this one reply, and the last copy is dropped at the end of
    // the block after the racers join.
    const shell::Reply reply([&](Answer) { ++delivered; });
    std::vector<std::jthread> racers;
    for (int i = 0; i < 16; ++i) racers.emplace_back([reply, i] { reply.resolve(Json(i)); });
  }
  // One delivery counts for all sixteen resolves plus the drop.
  EXPECT_EQ(delivered, 1);
}

TEST(Invoke, AReplyDroppedUnansweredRefusesTheCall) {
  std::vector<Answer> answers;
  {
    // Dropped without any answer, the reply must still answer once, with a refusal.
    const shell::Reply reply([&](Answer answer) { answers.push_back(std::move(answer)); });
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Refusal);
  EXPECT_EQ(answers[0].value, Json(shell::kUnansweredText));
}

TEST(Invoke, NamesNobodyServesGetTheShellsRefusal) {
  std::vector<std::jthread> workers;
  std::atomic<int> second_answers = 0;
  test::FakeShell fake;
  ASSERT_TRUE(fake.start(worker_app(workers, second_answers)));

  // Case, a suffix, a prefix and the empty name all miss, because the handler matches only the
  // exact name.
  for (const char* name : {"Desktop_Snapshot", "desktop_snapshot2", "desktop", ""}) {
    auto answer = fake.invoke(name);
    const Answer given = wait_for(answer);
    EXPECT_EQ(given.kind, Answer::Kind::Refusal) << name;
    EXPECT_EQ(given.value, Json(shell::unknown_command_text(name))) << name;
  }
  // The name is quoted with its newline escaped.
  EXPECT_EQ(shell::unknown_command_text("sign_in\n"),
            "tessarin desktop has no command named \"sign_in\\n\".");
}

TEST(Invoke, AnUnreadableRequestIsRefusedBeforeTheHandler) {
  bool handler_ran = false;
  test::FakeShell fake;
  shell::App app;
  app.on_invoke = [&](Invocation&) { return handler_ran = true; };
  ASSERT_TRUE(fake.start(std::move(app)));

  // The request repeats the "args" key, which the parser rejects before any handler is chosen.
  auto answer = fake.invoke_request(R"({"command":"sign_out","args":{},"args":{}})");
  const Answer given = wait_for(answer);
  EXPECT_EQ(given.kind, Answer::Kind::Refusal);
  EXPECT_EQ(given.value, Json("The command request is not valid JSON.: duplicate field `args`"));
  EXPECT_FALSE(fake.on_main([&] { return handler_ran; }));
}

}  // namespace
}  // namespace tessarin::desktop
