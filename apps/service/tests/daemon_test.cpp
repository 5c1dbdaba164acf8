/*
 * Checks how daemon status and runtime availability records are read from JSON, as objects or
 * positional arrays, and how runtime records and their enums are written back. The read cases pin
 * which keys may be missing, where null means absent, and which malformed inputs give which error
 * text; test::read_outcome turns a read into the message compared against.
 */
#include <gtest/gtest.h>

#include <string>

#include "daemon.hpp"
#include "json.hpp"
#include "read_outcome.hpp"
#include "runtime/records.hpp"

namespace tessarin {
namespace {
using daemon::DaemonStatus;
using runtime::RuntimeAvailability;

TEST(DaemonStatus, EveryKeyMayBeMissing) {
  // Both an empty object and an empty array read as the all-default status.
  EXPECT_EQ(json::read_text<DaemonStatus>("{}"), DaemonStatus{});
  EXPECT_EQ(json::read_text<DaemonStatus>("[]"), DaemonStatus{});

  // The positional form gives the workspace id first and the policy second, itself a positional
  // pair of read_only then network_access; later slots take their defaults.
  const Result<DaemonStatus> partial = json::read_text<DaemonStatus>(R"(["w1",[true,false]])");
  ASSERT_TRUE(partial) << partial.error().chain();
  EXPECT_EQ(partial->workspace_id, "w1");
  EXPECT_EQ(partial->effective_policy, (policy::ResponsePolicy{true, false}));
  EXPECT_FALSE(partial->sign_in_required);
}

TEST(DaemonStatus, NullIsAbsentOnlyForOptionalKeys) {
  const Result<DaemonStatus> nulls = json::read_text<DaemonStatus>(
      R"({"effectivePolicy":null,"lastSyncAt":null,"lastSyncError":null,"failedPingsError":null})");
  EXPECT_EQ(nulls, DaemonStatus{});

  // Null is rejected for keys whose type has no absent value; duplicate keys and unknown keys
  // inside the policy are errors, and a nine-element array is longer than the status has slots.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"workspaceId":null})", "invalid type: null, expected a string"},
      {R"({"signInRequired":null})", "invalid type: null, expected a boolean"},
      {R"({"runtimes":null})", "invalid type: null, expected struct RuntimeAvailability"},
      {R"({"failedPings":null})", "invalid type: null, expected a sequence"},
      {R"({"lastSyncAt":"1"})", R"(invalid type: string "1", expected f64)"},
      {R"({"workspaceId":"a","workspaceId":"b"})", "duplicate field `workspaceId`"},
      {R"({"effectivePolicy":{"read_only":true,"network_access":true,"x":1}})",
       "unknown field `x`, expected `read_only` or `network_access`"},
      {R"({"failedPings":[{"id":"p1"}]})", "missing field `kind`"},
      {R"(["w",null,null,null,false,[false,false],[],null,null])",
       "invalid length 9, expected fewer elements in array"},
      {R"("w")", R"(invalid type: string "w", expected struct DaemonStatus)"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(test::read_outcome<DaemonStatus>(text), message) << text;
}

TEST(DaemonStatus, FullStatus) {
  // The unknown top-level key is ignored, unlike unknown policy keys; a failed ping may be a
  // positional array, and lastSyncAt reads as a double.
  const Result<DaemonStatus> status = json::read_text<DaemonStatus>(
      R"({"workspaceId":"w1","effectivePolicy":{"network_access":true,"read_only":false},)"
      R"("lastSyncAt":1700000000000,"lastSyncError":"offline","signInRequired":true,)"
      R"("runtimes":{"codex":true,"claude":false,"errors":["no claude"]},"unknown":[1],)"
      R"("failedPings":[["p1","ping","a1","A","a2","B","m","failed","failed",1,null,null,)"
      R"(null,null,"boom",null,null]],"failedPingsError":"partial"})");
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(status->effective_policy, (policy::ResponsePolicy{false, true}));
  EXPECT_EQ(status->last_sync_at, 1700000000000.0);
  EXPECT_EQ(status->last_sync_error, "offline");
  EXPECT_TRUE(status->sign_in_required);
  EXPECT_EQ(status->runtimes, (RuntimeAvailability{true, false, false, {"no claude"}}));
  ASSERT_EQ(status->failed_pings.size(), 1u);
  EXPECT_EQ(status->failed_pings[0].error, "boom");
  EXPECT_EQ(status->failed_pings_error, "partial");
}

TEST(RuntimeAvailability, ReadsTwoRequiredAndTwoDefaultedKeys) {
  // Object keys may come in any order: claude true and codex false fill the first member with
  // false, so codex comes first in the record.
  EXPECT_EQ(json::read_text<RuntimeAvailability>(R"({"claude":true,"codex":false})"),
            (RuntimeAvailability{false, true, false, {}}));
  EXPECT_EQ(json::read_text<RuntimeAvailability>(R"([true,true,true,["e"]])"),
            (RuntimeAvailability{true, true, true, {"e"}}));
  // codex and claude are required, while quenrivel and errors default when missing but may not be
  // null; the positional form needs all four elements.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"codex":true})", "missing field `claude`"},
      {R"({"codex":true,"claude":true,"quenrivel":null})",
       "invalid type: null, expected a boolean"},
      {R"({"codex":true,"claude":true,"errors":null})", "invalid type: null, expected a sequence"},
      {R"({"codex":true,"claude":true,"errors":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"([true])", "invalid length 1, expected struct RuntimeAvailability with 4 elements"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(test::read_outcome<RuntimeAvailability>(text), message) << text;
}

TEST(RuntimeRecords, WrittenForms) {
  // Every key is written even when defaulted, and an empty optional record is written as null.
  EXPECT_EQ(json::to_compact(json::write(RuntimeAvailability{})),
            R"({"codex":false,"claude":false,"quenrivel":false,"errors":[]})");
  EXPECT_EQ(json::to_compact(json::write(RuntimeAvailability{true, false, true, {"a", "b"}})),
            R"({"codex":true,"claude":false,"quenrivel":true,"errors":["a","b"]})");
  EXPECT_EQ(json::to_compact(json::write(std::optional<RuntimeAvailability>())), "null");

  using runtime::Provider;
  using runtime::RuntimeStatus;
  // Enum values are written as their lowercase names.
  EXPECT_EQ(json::to_compact(json::write(
                std::vector{RuntimeStatus::idle, RuntimeStatus::working, RuntimeStatus::error})),
            R"(["idle","working","error"])");
  EXPECT_EQ(json::to_compact(
                json::write(std::vector{Provider::codex, Provider::claude, Provider::quenrivel})),
            R"(["codex","claude","quenrivel"])");
}

}  // namespace
}  // namespace tessarin
