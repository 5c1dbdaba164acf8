/*
 * Checks bridge, which turns a logging Event into the BridgedRecord written to the JSON-lines log.
 * The record gets a numeric level, the message, a scope taken from the target and a source suffix.
 * Its fields are renamed to camelCase, with special rules for fields named message, critical,
 * error_name and error. Records come either from the TESSARIN_* macros into a Capture or from
 * bridge called directly on a hand-built Event.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/capture.hpp"
#include "diagnostics/json_lines.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/span.hpp"
#include "json.hpp"

namespace tessarin::diagnostics {
namespace {

// The first string is the module that appears in the source suffix. The second is the target that
// scope and filtering see.
constexpr Module kLogModule{"tessarin::diagnostics", "tessarin::net"};

// The single record the capture holds.
BridgedRecord only(const Capture& capture) {
  std::vector<Captured> events = capture.events();
  EXPECT_EQ(events.size(), 1u);
  // When the size check fails, an empty record is returned so the test can carry on without
  // reading an empty vector.
  return events.empty() ? BridgedRecord{} : std::move(events.front().record);
}

std::string fields_json(const BridgedRecord& record) {
  return json::to_compact(json::Value(record.fields));
}

BridgedRecord bridge_fields(Level level, std::span<const Field> fields) {
  return bridge(Event{level, kLogModule, 7, "m", fields, nullptr});
}

TEST(Bridge, MessageTakenOutMovesTheLastFieldFirst) {
  const Capture capture;
  const int line = __LINE__ + 1;
  TESSARIN_WARN("HTTP request failed.", {"endpoint", "workos:authenticate"}, {"status", 503},
                {"duration_ms", 12});
  const BridgedRecord record = only(capture);
  EXPECT_EQ(record.level, 2);
  EXPECT_EQ(record.message, "HTTP request failed.");
  EXPECT_EQ(record.scope, "net");
  EXPECT_EQ(record.source_suffix, fmt::format("tessarin::diagnostics:{}", line));
  // The message takes the first field slot. Taking it out moves the last field, durationMs, into
  // that slot, which gives the order durationMs, endpoint, status.
  EXPECT_EQ(fields_json(record),
            R"({"durationMs":12,"endpoint":"workos:authenticate","status":503})");
}

TEST(Bridge, FieldNamesBecomeCamelCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"duration_ms", "durationMs"},
      {"a__b", "aB"},
      {"_x", "X"},
      {"x_", "x"},
      {"message", "msg"},
      {"Message", "Message"},
      {"user_id_2", "userId2"},
  };
  // Underscores are dropped and the letter after each one is upper-cased, so a__b becomes aB. The
  // exact name message becomes msg, but the match is case-sensitive.
  for (const auto& [name, key] : cases) EXPECT_EQ(field_key(name), key) << name;
}

TEST(Bridge, AFieldNamedMessageReplacesTheMessage) {
  const Capture capture;
  TESSARIN_INFO("logged", {"n", 1}, {"message", "instead"});
  const BridgedRecord record = only(capture);
  EXPECT_EQ(record.message, "instead");
  // The later message field becomes the record's message and leaves the fields, so only n remains.
  EXPECT_EQ(fields_json(record), R"({"n":1})");

  const Capture not_text;
  TESSARIN_INFO("logged", {"message", 5});
  EXPECT_EQ(only(not_text).message, "");
}

TEST(Bridge, CriticalOnlyCountsOnErrors) {
  struct Case {
    Level level;
    Value critical;
    std::uint8_t record_level;
    std::string fields;
  };
  // A true critical on an Error lowers the level from 1 to 0. On an Error the field is dropped
  // whatever its value. On other levels it stays a field. Debug and Trace both map to 4.
  const Case cases[] = {
      {Level::Error, true, 0, "{}"},
      {Level::Error, false, 1, "{}"},
      {Level::Error, "yes", 1, "{}"},
      {Level::Warn, true, 2, R"({"critical":true})"},
      {Level::Info, true, 3, R"({"critical":true})"},
      {Level::Debug, 1, 4, R"({"critical":1})"},
      {Level::Trace, 1, 4, R"({"critical":1})"},
  };
  for (const Case& c : cases) {
    const Field fields[] = {{"critical", c.critical}};
    const BridgedRecord record = bridge_fields(c.level, fields);
    EXPECT_EQ(record.level, c.record_level) << level_name(c.level);
    EXPECT_EQ(fields_json(record), c.fields) << level_name(c.level);
  }
}

TEST(Bridge, ErrorNameMakesAPlainErrorAnObject) {
  const Error failure = Error::other("Not allowed.");
  struct Case {
    std::string name;
    std::vector<Field> fields;
    std::string expected;
  };
  // With a text error, the two fields merge into one error object placed after the other fields.
  // error_name alone is dropped, and error alone stays a string.
  const Case cases[] = {
      {"text error",
       {{"error_name", "ConvexError"}, {"error", "Forbidden"}, {"n", 1}},
       R"({"n":1,"error":{"name":"ConvexError","message":"Forbidden"}})"},
      {"error object", {{"error_name", "ConvexError"}, {"error", error(failure)}}, "{}"},
      {"name alone", {{"error_name", "ConvexError"}}, "{}"},
      {"error alone", {{"error", "Forbidden"}}, R"({"error":"Forbidden"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fields_json(bridge_fields(Level::Warn, c.fields)), c.expected) << c.name;
}

TEST(Bridge, AnErrorIsNamedAfterItsRootCause) {
  const Error io_under_http =
      Error::from_errno(ECONNREFUSED).context(ErrorKind::Http, "Could not reach WorkOS.");
  const Field fields[] = {{"error", error(io_under_http)}};
  const BridgedRecord record = bridge_fields(Level::Error, fields);
  // The name comes from the innermost kind, Io from the errno. The message is the outermost
  // context, and stack lists the chain outermost first.
  const auto& object = record.fields.at("error");
  EXPECT_EQ(object.at("name"), "IoError");
  EXPECT_EQ(object.at("message"), "Could not reach WorkOS.");
  EXPECT_EQ(object.at("stack"),
            "IoError: Could not reach WorkOS.\nCaused by: Connection refused (os error 111)");

  // Http, Json and Timeout roots have their own names. A SessionExpired root and an Other root
  // fall back to Error, even under an Io context.
  const std::pair<Error, std::string> names[] = {
      {Error(ErrorKind::Http, "No reply."), "HttpError"},
      {Error(ErrorKind::Json, "Bad JSON.").context("Outer."), "JsonError"},
      {Error(ErrorKind::Timeout, "Too slow."), "Timeout"},
      {Error(ErrorKind::SessionExpired, "Signed out."), "Error"},
      {Error::other("Other.").context(ErrorKind::Io, "Outer I/O."), "Error"},
  };
  for (const auto& [e, name] : names) EXPECT_EQ(error_name(e), name) << e.chain();
}

TEST(Bridge, ValuesOfEveryKind) {
  const std::uint8_t hi[] = {0x68, 0x69};
  const Field fields[] = {
      {"nan", std::nan("")},
      {"inf", -std::numeric_limits<double>::infinity()},
      {"half", 0.5},
      {"negative", std::int64_t{-3}},
      {"big", std::numeric_limits<std::uint64_t>::max()},
      {"huge", static_cast<UInt128>(std::numeric_limits<std::uint64_t>::max()) * 16},
      {"tiny", static_cast<Int128>(std::numeric_limits<std::int64_t>::min()) * 16},
      {"flag", false},
      {"text", "a \"b\""},
      {"raw", bytes(hi)},
  };
  // Non-finite doubles become null. 64-bit integers stay numbers. 128-bit values become decimal
  // strings, for example 18446744073709551615 times 16 gives 295147905179352825840. Bytes become a
  // bracketed hex list. raw comes first because it was the last field.
  EXPECT_EQ(fields_json(bridge_fields(Level::Info, fields)),
            R"({"raw":"[68 69]","nan":null,"inf":null,"half":0.5,"negative":-3,)"
            R"("big":18446744073709551615,"huge":"295147905179352825840",)"
            R"("tiny":"-147573952589676412928","flag":false,"text":"a \"b\""})");
}

TEST(Bridge, ScopeFollowsTheTarget) {
  const std::pair<std::string, std::string> cases[] = {
      {"tessarin::net", "net"},
      {"tessarin", "app"},
      {"tessarin::auth::workos", "auth"},
      {"tessarin_desktop_lib::update", "update"},
      {"tessarin_desktop_lib", "app"},
      {"convex::sync", "convex"},
      {"hyper", "hyper"},
  };
  // Under tessarin and tessarin_desktop_lib the second component is the scope, and app is used
  // when there is none. Any other target gives its first component.
  for (const auto& [target, expected] : cases) EXPECT_EQ(scope(target), expected) << target;
}

TEST(Bridge, RecordsInsideSpansCarryTheInnermostTrace) {
  const Capture capture("tessarin=info");
  TESSARIN_INFO("outside", {"trace", "own"});
  {
    const auto in_t1 = operation("t1").enter();
    TESSARIN_INFO("in t1", {"trace", "replaced"}, {"n", 1});
    const auto in_t2 = span(Level::Info, "tessarin::app", "inner", {{"trace", "t2"}}).enter();
    TESSARIN_INFO("in t2");
  }
  const std::vector<Captured> events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(fields_json(events[0].record), R"({"trace":"own"})");
  // The innermost span's trace overwrites the record's own trace field and is placed after the
  // other fields.
  EXPECT_EQ(fields_json(events[1].record), R"({"n":1,"trace":"t1"})");
  EXPECT_EQ(fields_json(events[2].record), R"({"trace":"t2"})");
}

TEST(Bridge, InfoFilteredOutForAppMeansNoOperationTrace) {
  const Capture capture("tessarin=info,tessarin::app=warn");
  const auto in_operation = operation("t1").enter();
  TESSARIN_WARN("inside");
  // tessarin::app=warn disables the operation span, so the record gets no trace and current_trace
  // is empty.
  EXPECT_EQ(fields_json(only(capture)), "{}");
  EXPECT_EQ(current_trace(), std::nullopt);
}

}  // namespace
}  // namespace tessarin::diagnostics
