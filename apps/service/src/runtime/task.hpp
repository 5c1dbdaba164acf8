#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "error.hpp"

// Work on threads of its own: `spawn` runs a function on an elastic pool (a thread for every
// task that finds none idle; idle threads end after a while) and hands back its `Task`.
namespace tessarin::runtime {

// What a task takes along from the thread that spawned it. The logging facility installs a
// carrier so that a task runs inside its spawner's current span; without one, tasks take
// nothing along.
using Context = std::shared_ptr<const void>;
struct ContextCarrier {
  Context (*current)();
  // Makes `context` the calling thread's and returns the one it had.
  Context (*replace)(Context context);
};
// `carrier` must live for the rest of the process.
void set_context_carrier(const ContextCarrier* carrier);

namespace detail {

// One piece of work for the pool, run exactly once: `run` on a pool thread, or `fail` when
// no thread could be started for it.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() noexcept = 0;
  virtual void fail(Error error) noexcept = 0;
};

void submit(std::unique_ptr<Job> job);
[[nodiscard]] Context capture_context();
[[nodiscard]] Context adopt_context(Context context);
// The failure of a task whose function let an exception escape; hands the exception to the
// panic capture too.
[[nodiscard]] Error task_failure(std::exception_ptr exception);

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<Result<T>> result;

  void finish(Result<T> outcome) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(outcome));
    }
    finished.notify_all();
  }
};

template <class T, class Fn>
class TaskJob final : public Job {
 public:
  TaskJob(Fn fn, std::shared_ptr<TaskState<T>> state)
      : fn_(std::move(fn)), state_(std::move(state)), context_(capture_context()) {}

  void run() noexcept override {
    Context previous = adopt_context(std::move(context_));
    state_->finish(call());
    context_ = adopt_context(std::move(previous));
  }

  void fail(Error error) noexcept override { state_->finish(std::move(error)); }

 private:
  Result<T> call() noexcept {
    try {
      if constexpr (std::is_void_v<T>) {
        fn_();
        return {};
      } else {
        return Result<T>(tl::in_place, fn_());
      }
    } catch (...) {
      return task_failure(std::current_exception());
    }
  }

  Fn fn_;
  std::shared_ptr<TaskState<T>> state_;
  Context context_;
};

}  // namespace detail

// The handle on a spawned task, which yields its result once: `wait` spends the handle, and
// so does a `wait_for` that gives the result. Dropping the handle detaches the task: its work
// goes on to the end and the result is discarded.
template <class T>
class Task {
 public:
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Blocks until the function has ended. Its value, or the task failure when an exception
  // escaped it (an `Error` the caller wraps with a sentence of its own).
  [[nodiscard]] Result<T> wait() && {
    std::unique_lock lock(state_->mutex);
    state_->finished.wait(lock, [&] { return state_->result.has_value(); });
    return take(lock);
  }

  // As `wait`, but gives up after `timeout`: nothing on time-out, and the task goes on.
  template <class Rep, class Period>
  [[nodiscard]] std::optional<Result<T>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->finished.wait_for(lock, timeout, [&] { return state_->result.has_value(); }))
      return std::nullopt;
    return take(lock);
  }

  [[nodiscard]] bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

 private:
  Result<T> take(std::unique_lock<std::mutex>&) {
    Result<T> outcome = std::move(*state_->result);
    state_->result.reset();
    return outcome;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Runs `fn` on a pool thread inside the caller's context (its current span). An exception
// that escapes `fn` becomes the task's failure and is recorded by the panic capture.
template <class Fn>
Task<std::invoke_result_t<std::decay_t<Fn>&>> spawn(Fn&& fn) {
  using T = std::invoke_result_t<std::decay_t<Fn>&>;
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::submit(
      std::make_unique<detail::TaskJob<T, std::decay_t<Fn>>>(std::forward<Fn>(fn), state));
  return Task<T>(std::move(state));
}

}  // namespace tessarin::runtime
