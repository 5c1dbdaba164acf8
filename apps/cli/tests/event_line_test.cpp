/*
 * Tests that event_line::write turns an ActivityEvent into one JSON line no longer than a byte
 * limit. An event that fits comes out exactly as json::to_compact of json::write. An event that
 * does not fit has some of its texts cut on character boundaries and marked with kShortenedMarker,
 * while its id and time stay intact and the line still parses back. The helpers build an event
 * with six texts and list those texts in a fixed order, so each written text can be checked
 * against its original.
 */
#include "daemon/event_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json.hpp"
#include "text.hpp"

namespace tessarin {
namespace {

using activity::ActivityEvent;
using activity::Endpoint;
using cli::daemon::event_line::kShortenedMarker;
namespace event_line = cli::daemon::event_line;

// Every cut case below has at least one text whose written form is longer than this limit, so each
// of them forces at least one cut.
constexpr std::size_t kMaxBytes = 1000;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The defaults give a short event that fits within the limit; each case overrides only the fields
// it names.
struct Texts {
  std::string actor_name = "codex (proj)";
  std::string detail = "ask_agent";
  std::string peer_thread = "thread-1";
  std::string error = "No agent has that name.";
};

ActivityEvent event_with(const Texts& texts) {
  return {.id = "0123456789abcdef0123456789abcdef",
          .at = 1765000000000.5,
          .kind = activity::ActivityKind::tool_call,
          .phase = activity::ActivityPhase::failed,
          .actor = Endpoint{texts.actor_name, "session-1"},
          .peer = Endpoint{"helper", texts.peer_thread},
          .detail = texts.detail,
          .error = texts.error};
}

// The order is fixed so that before[i] and after[i] name the same field. The optionals are
// dereferenced without a check, so both events must carry both thread ids, the peer and the error.
std::vector<std::pair<std::string, std::string>> texts_of(const ActivityEvent& event) {
  return {{"actor name", event.actor.name}, {"actor thread", *event.actor.thread_id},
          {"peer name", event.peer->name},  {"peer thread", *event.peer->thread_id},
          {"detail", event.detail},         {"error", *event.error}};
}

// Each text is whole, or a prefix of it ending between characters and then the marker. Gives
// how many were cut.
std::size_t expect_whole_or_marked_prefix(const ActivityEvent& original,
                                          const ActivityEvent& written) {
  std::size_t cut = 0;
  const auto before = texts_of(original);
  const auto after = texts_of(written);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto& [what, text] = after[i];
    // The original is compared in its lossy_utf8 form, so the ill-formed 0xFF case is judged on
    // the text the line can actually hold.
    const std::string whole = lossy_utf8(before[i].second);
    if (text == whole) continue;
    ++cut;
    // Removing the marker must leave an unaltered prefix of the original, so a cut may drop
    // characters but never change them.
    EXPECT_TRUE(text.ends_with(kShortenedMarker) &&
                whole.starts_with(text.substr(0, text.size() - kShortenedMarker.size())))
        << what << ": " << text;
  }
  return cut;
}

TEST(EventLine, AnEventThatFitsIsWrittenAsItIsUpToTheLastByte) {
  const ActivityEvent event = event_with({});
  const std::string compact = json::to_compact(json::write(event));
  // A limit of exactly the compact size must leave the event untouched.
  EXPECT_EQ(event_line::write(event, compact.size()), compact);

  // One byte less forces a cut, and the test expects the error text to be the one carrying the
  // marker.
  const std::string shorter = event_line::write(event, compact.size() - 1);
  EXPECT_LE(shorter.size(), compact.size() - 1);
  const Result<ActivityEvent> read = json::read_text<ActivityEvent>(shorter);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_TRUE(read->error.value_or("").ends_with(kShortenedMarker)) << shorter;
}

TEST(EventLine, LongTextsAreCutOnCharacterBoundariesToFitTightly) {
  struct Case {
    std::string label;
    Texts texts;
    std::size_t cut = 1;
  };
  // One four-byte character. The "off" cases put one to three ASCII bytes in front of it, so the
  // limit lands at each byte offset within a character.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Quotes and backslashes take two written bytes each and a 0x01 byte takes six, so the limit
  // counts bytes after escaping, not input bytes.
  const Case cases[] = {
      {"plain error", {.error = std::string(5000, 'e')}},
      {"quotes and backslashes", {.error = repeat("\"\\", 2000)}},
      {"control characters", {.detail = std::string(2000, '\x01')}},
      {"four-byte characters", {.actor_name = repeat(emoji, 1000)}},
      {"four-byte characters, one off", {.actor_name = "x" + repeat(emoji, 1000)}},
      {"four-byte characters, two off", {.actor_name = "xx" + repeat(emoji, 1000)}},
      {"four-byte characters, three off", {.actor_name = "xxx" + repeat(emoji, 1000)}},
      {"ill-formed UTF-8", {.error = std::string(3000, '\xFF')}},
      {"two long texts share the room, a short one stays whole",
       {.actor_name = std::string(200, 'a'),
        .peer_thread = std::string(3000, 'p'),
        .error = repeat("\"", 3000)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ActivityEvent event = event_with(c.texts);
    const std::string line = event_line::write(event, kMaxBytes);
    EXPECT_LE(line.size(), kMaxBytes);
    const Result<ActivityEvent> read = json::read_text<ActivityEvent>(line);
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(read->id, event.id);
    EXPECT_EQ(read->at, event.at);
    const std::size_t cut = expect_whole_or_marked_prefix(event, *read);
    EXPECT_EQ(cut, c.cut);
    // A cut text loses at most one character more than it must, of at most six written bytes.
    EXPECT_GE(line.size() + 6 * cut, kMaxBytes) << line;
  }
}

}  // namespace
}  // namespace tessarin
