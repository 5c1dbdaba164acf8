#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessarin::desktop::shell {

using Json = nlohmann::ordered_json;

// What a call from the page is answered with.
struct Answer {
  enum class Kind {
    Result,        // the command's result (null when it has none)
    CommandError,  // the command's own failure, a CommandError object
    Refusal,       // the shell refused the call before any command code ran
  };
  Kind kind;
  // For a refusal: the text as a JSON string.
  Json value;
};

// The means to answer one call: copyable, usable from any thread, answers once. Later
// answers are ignored. When the last copy goes away unanswered, the call is refused so
// that the page's promise never hangs.
class Reply {
 public:
  using Deliver = std::function<void(Answer)>;

  explicit Reply(Deliver deliver);

  // Each returns false, and delivers nothing, when the call was already answered.
  bool resolve(Json result) const;
  bool reject(Json command_error) const;
  bool refuse(std::string text) const;

 private:
  struct State;
  bool answer(Answer answer) const;
  std::shared_ptr<State> state_;
};

// One call from the page, its arguments already parsed strictly.
struct Invocation {
  std::string command;
  Json arguments;  // always an object
  Reply reply;
};

// Called on the main thread for every call. Returns whether it serves the command; the
// shell refuses the ones it does not serve.
using InvokeHandler = std::function<bool(Invocation&)>;

inline constexpr std::string_view kUnansweredText =
    "The tessarin desktop command ended without an answer.";

[[nodiscard]] std::string unknown_command_text(std::string_view command);

// Hands the call to the handler and refuses it when nobody serves the name.
void dispatch(const InvokeHandler& handler, Invocation invocation);

}  // namespace tessarin::desktop::shell
