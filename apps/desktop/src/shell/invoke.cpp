/*
 * Every copy of a Reply shares one State. Its atomic flag lets only the first of resolve, reject
 * or refuse deliver. The State's destructor refuses a call left unanswered, and dispatch refuses
 * commands that no handler serves.
 */
#include "shell/invoke.hpp"

#include <atomic>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::desktop::shell {

struct Reply::State {
  explicit State(Deliver deliver) : deliver(std::move(deliver)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The exchange makes this fallback and any answer from another thread exclusive, so deliver
    // runs at most once.
    if (!answered.exchange(true)) deliver(Answer{Answer::Kind::Refusal, Json(kUnansweredText)});
  }

  Deliver deliver;
  std::atomic<bool> answered = false;
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

bool Reply::resolve(Json result) const {
  return answer(Answer{Answer::Kind::Result, std::move(result)});
}

bool Reply::reject(Json command_error) const {
  return answer(Answer{Answer::Kind::CommandError, std::move(command_error)});
}

bool Reply::refuse(std::string text) const {
  return answer(Answer{Answer::Kind::Refusal, Json(std::move(text))});
}

bool Reply::answer(Answer answer) const {
  if (state_->answered.exchange(true)) return false;
  state_->deliver(std::move(answer));
  return true;
}

std::string unknown_command_text(std::string_view command) {
  return fmt::format("tessarin desktop has no command named {}.", debug_quote(command));
}

void dispatch(const InvokeHandler& handler, Invocation invocation) {
  // An empty handler, or one that returns false, falls through to the refusal.
  if (handler && handler(invocation)) return;
  invocation.reply.refuse(unknown_command_text(invocation.command));
}

}  // namespace tessarin::desktop::shell
