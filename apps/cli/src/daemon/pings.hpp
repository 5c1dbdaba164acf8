#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "convex/agent_views.hpp"
#include "daemon/agents.hpp"
#include "error.hpp"

// The pings and questions between agents, kept in memory for the daemon's lifetime.
//
// A ping's `status` goes "pending" (sent), "delivered" (its recipient has read it), then
// "answered" once its recipient replied (questions expect that; plain pings may get it), or
// "failed" when it cannot reach its recipient any more.
namespace tessarin::cli::daemon::pings {

using convex::PingView;

// How many pings are kept; beyond it the oldest finished ones go first.
inline constexpr std::size_t kMaxPings = 1000;
// An inbox read hands out at most this many messages, and stops early once their texts
// reach `kInboxTextBudget` bytes, so that its reply stays well within one frame.
inline constexpr std::size_t kInboxBatch = 20;
inline constexpr std::size_t kInboxTextBudget = 256 * 1024;

// Not thread-safe: the daemon's state lock guards it.
class PingBook {
 public:
  const PingView& send(runtime::PingKind kind, const agents::Agent& sender,
                       const agents::Agent& recipient, std::string message, double now);

  // The recipient's unread pings and unanswered questions, oldest first, as far as one
  // batch goes; they count as delivered from now on, and the pings as read.
  [[nodiscard]] std::vector<PingView> read_inbox(std::string_view recipient_id, double now);
  // How many messages the recipient's inbox holds.
  [[nodiscard]] std::size_t inbox_size(std::string_view recipient_id) const;

  // Replies to a ping or question addressed to `responder`.
  [[nodiscard]] Result<PingView> answer(std::string_view id, const agents::Agent& responder,
                                        std::string text, double now);
  // The sender's view of its ping; a reply it reads counts as acknowledged.
  [[nodiscard]] Result<PingView> read_answer(std::string_view id, std::string_view sender_id,
                                             double now);

  // The pending pings for the given recipients, which count as delivered from now on.
  [[nodiscard]] std::vector<PingView> deliver(const std::vector<std::string>& recipient_ids,
                                              double now);
  // Marks one ping failed; refused for an unknown id.
  [[nodiscard]] Result<void> fail(std::string_view id, std::string error);
  // Fails every unfinished ping to a recipient that went away.
  void fail_unfinished_to(std::string_view recipient_id, const std::string& error);

  [[nodiscard]] std::vector<PingView> failed() const;
  [[nodiscard]] const PingView* find(std::string_view id) const;

 private:
  [[nodiscard]] PingView* find_mutable(std::string_view id);
  [[nodiscard]] std::string fresh_id() const;
  void trim();

  std::deque<PingView> pings_;  // oldest first
};

}  // namespace tessarin::cli::daemon::pings
