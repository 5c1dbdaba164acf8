#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error.hpp"
#include "shell/shell.hpp"

// Waiting on another thread for work that must run on the main thread.
namespace tessarin::desktop::shell {

// One answer from the main thread to a waiting thread. When the last reference goes without
// an answer (the shell dropped the posted work, or a dialog ended without calling back), the
// waiter gets `unanswered` instead of hanging.
template <class T>
class MainAnswer {
 public:
  explicit MainAnswer(T unanswered) : unanswered_(std::move(unanswered)) {}
  MainAnswer(const MainAnswer&) = delete;
  MainAnswer& operator=(const MainAnswer&) = delete;
  ~MainAnswer() {
    if (!answered_) promise_.set_value(std::move(unanswered_));
  }

  // Only the first answer counts.
  void answer(T value) {
    if (std::exchange(answered_, true)) return;
    promise_.set_value(std::move(value));
  }
  [[nodiscard]] std::future<T> future() { return promise_.get_future(); }

 private:
  T unanswered_;
  bool answered_ = false;
  std::promise<T> promise_;
};

// Runs `work`, which returns a `Result`, on the main thread and waits for it; when the shell
// drops the work, the answer is the error `unanswered`. Never call this on the main thread
// itself: the posted work could not run while it waits.
template <class Work>
[[nodiscard]] auto call_on_main(
    Shell& shell, Work work,
    std::string_view unanswered = "The desktop shell stopped before it could run the work.")
    -> std::invoke_result_t<Work&> {
  using Outcome = std::invoke_result_t<Work&>;
  auto answer = std::make_shared<MainAnswer<Outcome>>(Outcome(Error::other(std::string(unanswered))));
  std::future<Outcome> outcome = answer->future();
  shell.post([answer, work = std::move(work)]() mutable { answer->answer(work()); });
  answer.reset();
  return outcome.get();
}

}  // namespace tessarin::desktop::shell
