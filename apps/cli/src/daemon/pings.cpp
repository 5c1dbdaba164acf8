/*
 * Keeps every ping and question in one oldest-first deque and moves each through its status by the
 * PingBook methods. `send` appends a pending entry; `deliver` and `read_inbox` mark entries
 * delivered; `answer` and `read_answer` record the reply and the sender's reading of it; `fail`
 * and `fail_unfinished_to` end them. Callers get copies, except from `send`, which returns a
 * reference into the deque. Each send trims the book to `kMaxPings`, dropping finished entries
 * before unfinished ones, and lookups by id are linear scans.
 */
#include "daemon/pings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"
#include "uuid.hpp"

namespace tessarin::cli::daemon::pings {
namespace {

// `status` and `delivery_status` both take these values, but `delivery_status` never becomes
// "answered": `answer` leaves it at "delivered".
constexpr std::string_view kPending = "pending";
constexpr std::string_view kDelivered = "delivered";
constexpr std::string_view kAnswered = "answered";
constexpr std::string_view kFailed = "failed";

// Ids are short, so that agents copy them without mistakes.
constexpr std::size_t kIdLength = 12;

bool is_question(const PingView& ping) {
  return ping.kind == runtime::PingKind::ask;
}

bool unfinished(const PingView& ping) {
  return ping.status == kPending || ping.status == kDelivered;
}

// Still waiting for its recipient: an unanswered question, or a ping not yet read.
bool in_inbox(const PingView& ping) {
  // `read_inbox` sets `acknowledged_at`, so a plain ping leaves the inbox on its first read, while
  // a question stays until it is answered or failed.
  return unfinished(ping) && (is_question(ping) || !ping.acknowledged_at);
}

// Nothing more will happen to it that anyone waits for.
bool finished(const PingView& ping) {
  // A failed ping is always done. An answered one is done only once its sender has read the reply.
  // An unanswered plain ping is done once read. A pending or delivered question never is.
  if (ping.status == kFailed) return true;
  if (ping.status == kAnswered) return ping.sender_acknowledged_at.has_value();
  return !is_question(ping) && ping.acknowledged_at.has_value();
}

void mark_delivered(PingView& ping, double now) {
  // Only a pending status moves forward, and `delivered_at` keeps the first delivery time on later
  // calls.
  if (ping.status == kPending) ping.status = kDelivered;
  ping.delivery_status = kDelivered;
  if (!ping.delivered_at) ping.delivered_at = now;
}

void mark_failed(PingView& ping, std::string error) {
  ping.status = kFailed;
  ping.delivery_status = kFailed;
  ping.error = std::move(error);
}

}  // namespace

const PingView& PingBook::send(runtime::PingKind kind, const agents::Agent& sender,
                               const agents::Agent& recipient, std::string message, double now) {
  PingView ping;
  ping.id = fresh_id();
  ping.kind = kind;
  ping.sender_agent_id = sender.id;
  ping.sender_name = sender.name;
  ping.recipient_agent_id = recipient.id;
  ping.recipient_name = recipient.name;
  ping.message = std::move(message);
  ping.status = kPending;
  ping.delivery_status = kPending;
  ping.created_at = now;
  pings_.push_back(std::move(ping));
  // Trimming may erase from the middle of the deque, which invalidates references, so the id is
  // copied and looked up again.
  const std::string id = pings_.back().id;
  trim();
  return *find(id);
}

std::vector<PingView> PingBook::read_inbox(std::string_view recipient_id, double now) {
  std::vector<PingView> batch;
  std::size_t text_bytes = 0;
  for (PingView& ping : pings_) {
    if (ping.recipient_agent_id != recipient_id || !in_inbox(ping)) continue;
    // The first message is always taken, even one larger than the budget. With messages of 200 KiB
    // and 100 KiB, the first is taken and the second stops the batch (300 KiB > 256 KiB). It stays
    // unread for the next call.
    if (batch.size() == kInboxBatch) break;
    if (!batch.empty() && text_bytes + ping.message.size() > kInboxTextBudget) break;
    text_bytes += ping.message.size();
    mark_delivered(ping, now);
    // Questions get this too, yet stay in the inbox, so they come back on every read until
    // answered.
    if (!ping.acknowledged_at) ping.acknowledged_at = now;
    batch.push_back(ping);
  }
  return batch;
}

std::size_t PingBook::inbox_size(std::string_view recipient_id) const {
  // Counts what `read_inbox` would return without its batch and byte limits.
  return static_cast<std::size_t>(std::count_if(pings_.begin(), pings_.end(), [&](const auto& p) {
    return p.recipient_agent_id == recipient_id && in_inbox(p);
  }));
}

Result<PingView> PingBook::answer(std::string_view id, const agents::Agent& responder,
                                  std::string text, double now) {
  PingView* ping = find_mutable(id);
  // An unknown id and a ping addressed to another agent get the same reply.
  if (ping == nullptr || ping->recipient_agent_id != responder.id)
    return Error::other(fmt::format("You received no ping {}.", debug_quote(id)));
  if (ping->status == kAnswered)
    return Error::other(fmt::format("Ping {} is answered already.", id));
  if (ping->status == kFailed)
    return Error::other(fmt::format("Ping {} failed: {}", id, ping->error.value_or("")));
  // A pending ping may be answered before it is read; this sets `delivered_at` first.
  mark_delivered(*ping, now);
  ping->status = kAnswered;
  ping->response = std::move(text);
  ping->response_thread_id = responder.thread_id;
  ping->responded_at = now;
  return *ping;
}

Result<PingView> PingBook::read_answer(std::string_view id, std::string_view sender_id,
                                       double now) {
  PingView* ping = find_mutable(id);
  if (ping == nullptr || ping->sender_agent_id != sender_id)
    return Error::other(fmt::format("You sent no ping {}.", debug_quote(id)));
  // Only an answered ping is acknowledged here, which is what lets `finished` report it and `trim`
  // drop it.
  if (ping->status == kAnswered && !ping->sender_acknowledged_at)
    ping->sender_acknowledged_at = now;
  return *ping;
}

std::vector<PingView> PingBook::deliver(const std::vector<std::string>& recipient_ids, double now) {
  std::vector<PingView> delivered;
  for (PingView& ping : pings_) {
    // Unlike `read_inbox`, this leaves `acknowledged_at` unset, so delivered plain pings stay in
    // the inbox.
    if (ping.status != kPending) continue;
    if (std::find(recipient_ids.begin(), recipient_ids.end(), ping.recipient_agent_id) ==
        recipient_ids.end())
      continue;
    mark_delivered(ping, now);
    delivered.push_back(ping);
  }
  return delivered;
}

Result<void> PingBook::fail(std::string_view id, std::string error) {
  PingView* ping = find_mutable(id);
  if (ping == nullptr) return Error::other(fmt::format("No ping has the id {}.", debug_quote(id)));
  mark_failed(*ping, std::move(error));
  return {};
}

void PingBook::fail_unfinished_to(std::string_view recipient_id, const std::string& error) {
  for (PingView& ping : pings_)
    if (ping.recipient_agent_id == recipient_id && in_inbox(ping)) mark_failed(ping, error);
}

std::vector<PingView> PingBook::failed() const {
  std::vector<PingView> failed;
  for (const PingView& ping : pings_)
    if (ping.status == kFailed) failed.push_back(ping);
  return failed;
}

const PingView* PingBook::find(std::string_view id) const {
  const auto found =
      std::find_if(pings_.begin(), pings_.end(), [&](const PingView& p) { return p.id == id; });
  return found == pings_.end() ? nullptr : &*found;
}

PingView* PingBook::find_mutable(std::string_view id) {
  return const_cast<PingView*>(std::as_const(*this).find(id));
}

std::string PingBook::fresh_id() const {
  while (true) {
    // A 12-character prefix of a v4 UUID, drawn again while any kept ping already has it.
    std::string id = uuid::v4_hex().substr(0, kIdLength);
    if (find(id) == nullptr) return id;
  }
}

void PingBook::trim() {
  while (pings_.size() > kMaxPings) {
    const auto oldest_finished = std::find_if(pings_.begin(), pings_.end(), finished);
    // When nothing is finished, the oldest entry goes whatever its status, so the book never
    // exceeds `kMaxPings`.
    pings_.erase(oldest_finished != pings_.end() ? oldest_finished : pings_.begin());
  }
}

}  // namespace tessarin::cli::daemon::pings
