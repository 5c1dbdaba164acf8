/*
 * Tests how ActivityFeed wakes a subscriber and how take drains it. The subscriber's wake
 * descriptor is polled without blocking to see whether events are waiting. One test checks that a
 * burst wakes once, is taken whole and in order, and clears the wake until the next event. The
 * other checks that publishing past the queue's limit makes take report overflow instead of
 * events.
 */
#include <poll.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/activity_feed.hpp"

namespace tessarin {
namespace {

using cli::daemon::activity_feed::ActivityEvent;
using cli::daemon::activity_feed::ActivityFeed;
using cli::daemon::activity_feed::kMaxQueued;
using cli::daemon::activity_feed::Subscription;

// Only the id is set, from `number`, so the tests can follow order by id.
ActivityEvent event(int number) {
  ActivityEvent event;
  event.id = std::to_string(number);
  return event;
}

std::vector<std::string> ids(const Subscription::Taken& taken) {
  std::vector<std::string> result;
  for (const ActivityEvent& event : taken.events) result.push_back(event.id);
  return result;
}

// A zero timeout makes poll return at once. A result of 1 means the wake descriptor is readable.
bool woken(const Subscription& subscription) {
  pollfd polled{subscription.wake_fd(), POLLIN, 0};
  return ::poll(&polled, 1, 0) == 1;
}

TEST(ActivityFeed, ABurstWakesOnceAndIsTakenWholeInOrderThenTheNextEventWakesAgain) {
  ActivityFeed feed;
  const auto subscription = feed.subscribe();
  ASSERT_TRUE(subscription.has_value());
  Subscription& subscriber = **subscription;
  EXPECT_FALSE(woken(subscriber));

  for (int number = 1; number <= 3; ++number) feed.publish(event(number));
  ASSERT_TRUE(woken(subscriber));
  const Subscription::Taken burst = subscriber.take();
  EXPECT_EQ(ids(burst), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(burst.overflowed);
  // After take, the wake is cleared, so a later poll sees nothing until more is published.
  EXPECT_FALSE(woken(subscriber));

  feed.publish(event(4));
  ASSERT_TRUE(woken(subscriber));
  EXPECT_EQ(ids(subscriber.take()), std::vector<std::string>{"4"});
}

TEST(ActivityFeed, ASubscriberThatFallsTooFarBehindIsToldItOverflowed) {
  ActivityFeed feed;
  const auto subscription = feed.subscribe();
  ASSERT_TRUE(subscription.has_value());
  // Publishes kMaxQueued + 1 events, one more than the queue holds, with no take in between.
  for (std::size_t number = 0; number <= kMaxQueued; ++number)
    feed.publish(event(static_cast<int>(number)));

  ASSERT_TRUE(woken(**subscription));
  const Subscription::Taken taken = (*subscription)->take();
  EXPECT_TRUE(taken.overflowed);
  // On overflow none of the queued events come back, not even the first kMaxQueued.
  EXPECT_TRUE(taken.events.empty());
}

}  // namespace
}  // namespace tessarin
