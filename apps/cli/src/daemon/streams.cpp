#include "daemon/streams.hpp"

#include <chrono>
#include <string>

#include "clock.hpp"
#include "daemon/event_line.hpp"
#include "diagnostics/log.hpp"

namespace tessarin::cli::daemon::streams {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::cli::daemon::streams", "tessarin::daemon"};

using local_api::model::LocalReply;

// A client that takes longer than this to accept one line, or one batch of event lines, is
// gone as far as we are concerned.
constexpr std::chrono::seconds kLineWrite{5};

Deadline line_deadline() {
  return unix_socket::Clock::now() + kLineWrite;
}

// One write for the whole batch: a burst of events costs the client one wake-up.
Result<void> send_events(Connection& connection,
                         const std::vector<activity_feed::ActivityEvent>& events) {
  if (events.empty()) return {};
  const std::size_t max_bytes = max_line_bytes();
  std::string lines;
  for (const auto& event : events) {
    lines += event_line::write(event, max_bytes);
    lines += '\n';
  }
  return connection.write(lines, line_deadline());
}

Result<void> relay(Connection& connection, activity_feed::Subscription& subscription) {
  TRY(connection.reply(LocalReply{LocalReply::Ok{}}, line_deadline()));
  while (TRY(connection.wait(subscription.wake_fd())) == Connection::Wake::woken) {
    activity_feed::Subscription::Taken taken = subscription.take();
    if (taken.overflowed) {
      TESSARIN_WARN("Ended an activity stream whose client fell behind.");
      return {};
    }
    TRY(send_events(connection, taken.events));
  }
  return {};
}

}  // namespace

void activity(Connection& connection, State& state) {
  Result<std::unique_ptr<activity_feed::Subscription>> subscription = state.feed.subscribe();
  if (!subscription) {
    (void)connection.reply(LocalReply{LocalReply::Error{subscription.error().chain()}},
                           line_deadline());
    return;
  }
  // A failed write means the client went away: the stream simply ends.
  (void)relay(connection, **subscription);
}

void presence(Connection& connection, State& state, const agents::SessionInfo& session) {
  {
    const std::lock_guard lock(state.mutex);
    state.agents.touch(session, clock::now_millis(), false);
    state.agents.attach(session.session);
  }
  if (connection.reply(LocalReply{LocalReply::Ok{}}, line_deadline())) (void)connection.wait();
  const std::lock_guard lock(state.mutex);
  if (state.agents.leave(session.session))
    state.pings.fail_unfinished_to(session.session, "The agent's session ended.");
}

}  // namespace tessarin::cli::daemon::streams
