#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "activity.hpp"
#include "fd.hpp"

// Hands every activity event to the open "activity" subscriptions.
namespace tessarin::cli::daemon::activity_feed {

using activity::ActivityEvent;

// A subscriber that falls this far behind is cut off rather than held in memory.
inline constexpr std::size_t kMaxQueued = 10'000;

class ActivityFeed;

// One subscription's queue. `wake_fd` becomes readable when events are waiting; the
// subscription ends with the object.
class Subscription {
 public:
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  [[nodiscard]] int wake_fd() const;
  // The waiting events, oldest first, and whether the queue overflowed (the subscriber
  // missed events and should end).
  struct Taken {
    std::vector<ActivityEvent> events;
    bool overflowed = false;
  };
  [[nodiscard]] Taken take();

 private:
  friend class ActivityFeed;
  struct Queue;
  Subscription(ActivityFeed& feed, std::shared_ptr<Queue> queue);

  ActivityFeed& feed_;
  std::shared_ptr<Queue> queue_;
};

class ActivityFeed {
 public:
  [[nodiscard]] Result<std::unique_ptr<Subscription>> subscribe();
  void publish(const ActivityEvent& event);

 private:
  friend class Subscription;
  void unsubscribe(const Subscription::Queue* queue);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription::Queue>> queues_;
};

}  // namespace tessarin::cli::daemon::activity_feed
