#include "daemon/event_line.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "json.hpp"
#include "text.hpp"

namespace tessarin::cli::daemon::event_line {
namespace {

using activity::ActivityEvent;

std::string compact(const ActivityEvent& event) {
  return json::to_compact(json::write(event));
}

// The bytes that `json::to_compact` writes for one byte of a valid UTF-8 string.
std::size_t written_width(unsigned char byte) {
  switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t': return 2;
    default: return byte < 0x20 ? 6 : 1;  // \u00XX
  }
}

std::size_t written_width(std::string_view text) {
  std::size_t width = 0;
  for (const char byte : text) width += written_width(static_cast<unsigned char>(byte));
  return width;
}

// The longest prefix of valid UTF-8 `text` that ends between two characters and is written
// in at most `budget` bytes.
std::string_view prefix_within(std::string_view text, std::size_t budget) {
  std::size_t used = 0;
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) boundary = i;
    used += written_width(byte);
    if (used > budget) return text.substr(0, boundary);
  }
  return text;
}

std::vector<std::string*> supplied_texts(ActivityEvent& event) {
  std::vector<std::string*> texts{&event.actor.name, &event.detail};
  if (event.actor.thread_id) texts.push_back(&*event.actor.thread_id);
  if (event.peer) {
    texts.push_back(&event.peer->name);
    if (event.peer->thread_id) texts.push_back(&*event.peer->thread_id);
  }
  if (event.error) texts.push_back(&*event.error);
  return texts;
}

// The largest written width that lets the texts, each cut to it, fit in `room` together:
// texts narrower than the cap stay whole, so one long text does not cost the others.
std::size_t common_cap(std::vector<std::size_t> widths, std::size_t room) {
  std::ranges::sort(widths);
  std::size_t used = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::size_t sharing = widths.size() - i;
    if (used + sharing * widths[i] > room) return (room - used) / sharing;
    used += widths[i];
  }
  return room;
}

// Cuts the texts that make the event's line longer than `max_bytes`.
std::string shortened(ActivityEvent event, std::size_t max_bytes) {
  const std::vector<std::string*> texts = supplied_texts(event);
  std::vector<std::string> values;
  std::vector<std::size_t> widths;
  for (std::string* text : texts) {
    std::string value = std::exchange(*text, {});
    // Ill-formed bytes become U+FFFD here already, so that the widths are those written.
    if (!is_valid_utf8(value)) value = lossy_utf8(value);
    widths.push_back(written_width(value));
    values.push_back(std::move(value));
  }
  // What the event takes without its texts.
  const std::size_t rest = compact(event).size();
  const std::size_t cap = common_cap(widths, max_bytes - std::min(max_bytes, rest));
  const std::size_t kept = cap - std::min(cap, kShortenedMarker.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    *texts[i] = std::move(values[i]);
    if (widths[i] <= cap) continue;
    texts[i]->resize(prefix_within(*texts[i], kept).size());
    texts[i]->append(kShortenedMarker);
  }
  return compact(event);
}

}  // namespace

std::string write(const ActivityEvent& event, std::size_t max_bytes) {
  std::string line = compact(event);
  if (line.size() <= max_bytes) return line;
  return shortened(event, max_bytes);
}

}  // namespace tessarin::cli::daemon::event_line
