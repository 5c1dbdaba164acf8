/*
 * Fans each published event out to per-subscriber queues, each paired with a nonblocking eventfd
 * that the subscriber polls. `publish` pushes into every queue under the feed's lock, `take`
 * clears the eventfd and swaps the queue's events out, and destroying a Subscription removes its
 * queue from the feed. Each queue is held through a shared_ptr by both the feed and its
 * subscription.
 */
#include "daemon/activity_feed.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tessarin::cli::daemon::activity_feed {

struct Subscription::Queue {
  UniqueFd wake;  // an eventfd: readable while events wait
  std::mutex mutex;
  std::vector<ActivityEvent> events;
  bool overflowed = false;

  void push(const ActivityEvent& event) {
    {
      const std::lock_guard lock(mutex);
      if (overflowed) return;
      // At kMaxQueued the queue drops what it holds and marks itself overflowed for good; later
      // pushes return at once, so `take` then gives no events and overflowed set.
      if (events.size() == kMaxQueued) {
        overflowed = true;
        events.clear();
        return;  // the queue was full, so the subscriber has been woken already
      }
      events.push_back(event);
      // A queue that held events has woken its subscriber already: one wake per batch.
      if (events.size() > 1) return;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }
};

Subscription::Subscription(ActivityFeed& feed, std::shared_ptr<Queue> queue)
    : feed_(feed), queue_(std::move(queue)) {}

Subscription::~Subscription() {
  feed_.unsubscribe(queue_.get());
}

int Subscription::wake_fd() const {
  return queue_->wake.get();
}

Subscription::Taken Subscription::take() {
  // The counter is cleared before the swap: an event pushed after the swap finds the queue empty
  // and writes a fresh wake, while one pushed between the read and the swap is swapped out with
  // the rest.
  std::uint64_t count = 0;
  (void)!::read(queue_->wake.get(), &count, sizeof count);
  const std::lock_guard lock(queue_->mutex);
  return Taken{std::exchange(queue_->events, {}), queue_->overflowed};
}

Result<std::unique_ptr<Subscription>> ActivityFeed::subscribe() {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Error::last_os_error();
  auto queue = std::make_shared<Subscription::Queue>();
  queue->wake = std::move(wake);
  {
    const std::lock_guard lock(mutex_);
    queues_.push_back(queue);
  }
  return std::unique_ptr<Subscription>(new Subscription(*this, std::move(queue)));
}

void ActivityFeed::publish(const ActivityEvent& event) {
  const std::lock_guard lock(mutex_);
  for (const auto& queue : queues_) queue->push(event);
}

void ActivityFeed::unsubscribe(const Subscription::Queue* queue) {
  const std::lock_guard lock(mutex_);
  std::erase_if(queues_, [&](const auto& held) { return held.get() == queue; });
}

}  // namespace tessarin::cli::daemon::activity_feed
