#include "runtime/task.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "runtime/panic.hpp"

namespace tessarin::runtime {
namespace {

// How long an idle pool thread waits for more work before it ends.
constexpr std::chrono::seconds kIdleKeepAlive{10};

std::atomic<const ContextCarrier*> context_carrier{nullptr};

// The pool hands every job to an idle thread, or starts a thread for it: a task that
// blocks never holds up another. Threads own the pool with the process's static, so those
// still running while the process exits keep it alive.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  void submit(std::unique_ptr<detail::Job> job) {
    std::unique_lock lock(mutex_);
    const bool thread_free = idle_ + starting_ > queue_.size();
    queue_.push_back(std::move(job));
    if (thread_free) {
      lock.unlock();
      work_.notify_one();
      return;
    }
    start_thread(lock);
  }

 private:
  void start_thread(std::unique_lock<std::mutex>& lock) {
    ++starting_;
    try {
      std::thread([pool = shared_from_this()] { pool->work(); }).detach();
    } catch (const std::system_error& error) {
      --starting_;
      fail_unserved(lock, error.code());
    }
  }

  // Jobs that no thread will take (none could be started and none is idle or starting)
  // end with the failure instead of waiting for ever.
  void fail_unserved(std::unique_lock<std::mutex>& lock, std::error_code code) {
    std::deque<std::unique_ptr<detail::Job>> unserved;
    while (queue_.size() > idle_ + starting_) {
      unserved.push_front(std::move(queue_.back()));
      queue_.pop_back();
    }
    lock.unlock();
    for (auto& job : unserved)
      job->fail(Error::io(code).context("Could not start a thread for the task."));
  }

  void work() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      ++idle_;
      work_.wait_for(lock, kIdleKeepAlive, [&] { return !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      std::unique_ptr<detail::Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::unique_ptr<detail::Job>> queue_;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;
};

Pool& pool() {
  static const std::shared_ptr<Pool> instance = std::make_shared<Pool>();
  return *instance;
}

std::string exception_text(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return fmt::format("The task ended with an exception: {}", error.what());
  } catch (...) {
    return "The task ended with an exception of unknown type.";
  }
}

}  // namespace

void set_context_carrier(const ContextCarrier* carrier) {
  context_carrier.store(carrier, std::memory_order_release);
}

namespace detail {

void submit(std::unique_ptr<Job> job) {
  pool().submit(std::move(job));
}

Context capture_context() {
  const ContextCarrier* carrier = context_carrier.load(std::memory_order_acquire);
  return carrier != nullptr ? carrier->current() : nullptr;
}

Context adopt_context(Context context) {
  const ContextCarrier* carrier = context_carrier.load(std::memory_order_acquire);
  return carrier != nullptr ? carrier->replace(std::move(context)) : nullptr;
}

Error task_failure(std::exception_ptr exception) {
  panic::exception_escaped(exception);
  return Error::other(exception_text(exception));
}

}  // namespace detail
}  // namespace tessarin::runtime
