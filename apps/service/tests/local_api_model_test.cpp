/*
 * Checks the JSON codec of the local protocol model. Requests are written with command first, and
 * are read back whatever the key order while ignoring the extra keys a request line adds. Replies
 * are tagged by status and can also be read from a two-element array of tag and payload. Probe
 * accepts an object or a two-element array, and the wire limits are parsed from compiled-in text.
 * request_cases feeds both the writing test and the round-trip test.
 */
#include "local_api/model.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.hpp"
#include "json.hpp"
#include "limits.hpp"
#include "local_api/client.hpp"
#include "read_outcome.hpp"
#include "wire_limits_text.hpp"

namespace tessarin::local_api::model {
namespace {

using daemon_process::Probe;

// Every kind of request with its JSON object.
std::vector<std::pair<LocalRequest, std::string>> request_cases() {
  // The positional fields are written as sessionId, name, description, cwd, currentWork, status
  // and lastActiveAt; the empty description becomes null.
  runtime::hosted::HostedAgent agent{
      "s1", "Builder", std::nullopt, "/w", "tests", runtime::RuntimeStatus::working, 1700000000000};
  // Only name and codexThreadId are set, so claudeSessionId is written as null.
  request::Mcp mcp;
  mcp.context.name = "codex";
  mcp.context.codex_thread_id = "t1";
  mcp.body = json::Value::parse(R"({"b":[1]})");
  return {
      {request::Probe{}, R"({"command":"probe"})"},
      {request::Status{}, R"({"command":"status"})"},
      {request::Shutdown{}, R"({"command":"shutdown"})"},
      {request::ApplyPolicy{{true, false}},
       R"({"command":"applyPolicy","policy":{"read_only":true,"network_access":false}})"},
      {request::Agents{}, R"({"command":"agents","cursor":null})"},
      {request::Agents{"c2"}, R"({"command":"agents","cursor":"c2"})"},
      {request::Activity{}, R"({"command":"activity"})"},
      {mcp, R"({"command":"mcp","context":{"name":"codex","codexThreadId":"t1",)"
            R"("claudeSessionId":null},"body":{"b":[1]}})"},
      {request::McpTools{}, R"({"command":"mcpTools"})"},
      {request::ReportAgents{runtime::Provider::claude, "r1", {agent}},
       R"({"command":"reportAgents","provider":"claude","reporter":"r1","agents":[)"
       R"({"sessionId":"s1","name":"Builder","description":null,"cwd":"/w",)"
       R"("currentWork":"tests","status":"working","lastActiveAt":1700000000000}]})"},
      {request::HostedPings{"r1"}, R"({"command":"hostedPings","reporter":"r1"})"},
      {request::HostedPingFailed{"p1", "gone"},
       R"({"command":"hostedPingFailed","pingId":"p1","error":"gone"})"},
  };
}

// Optional fields are written as null rather than left out, as the cursor of Agents{} shows.
TEST(LocalRequest, WritesCommandThenItsOwnKeysInOrder) {
  for (const auto& [request, expected] : request_cases())
    EXPECT_EQ(json::to_compact(write_request(request)), expected);
}

// request_line adds protocolVersion, cancelOnDisconnect and trace. Reading must accept them, and
// writing the result back must give the plain text without them.
TEST(LocalRequest, ReadsWhatIsWrittenWithTheRequestLineKeys) {
  for (const auto& [request, text] : request_cases()) {
    const std::string line = client::request_line(request, "trace-1");
    const Result<LocalRequest> read = read_request(*json::parse_strict(line));
    ASSERT_TRUE(read) << line << ": " << read.error().chain();
    EXPECT_EQ(json::to_compact(write_request(*read)), text);
  }
  // The tag may follow the command's own keys.
  const Result<LocalRequest> tag_last =
      read_request(*json::parse_strict(R"({"cursor":"c","command":"agents"})"));
  ASSERT_TRUE(tag_last);
  EXPECT_EQ(std::get<request::Agents>(*tag_last).cursor, "c");
}

// Refused inputs: no tag, a repeated tag, a tag in the wrong case, a non-string tag, a missing
// required field, a field of the wrong type, and an array in place of an object.
TEST(LocalRequest, RefusesWhatIsNoRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "missing field `command`"},
      {R"({"command":"probe","command":"status"})", "duplicate field `command`"},
      {R"({"command":"Probe"})",
       "unknown variant `Probe`, expected one of `probe`, `status`, "
       "`shutdown`, `applyPolicy`, `agents`, `activity`, `mcp`, "
       "`mcpTools`, `reportAgents`, `hostedPings`, `hostedPingFailed`"},
      {R"({"command":4})", "invalid type: integer `4`, expected variant identifier"},
      {R"({"command":"applyPolicy"})", "missing field `policy`"},
      {R"({"command":"agents","cursor":1})", "invalid type: integer `1`, expected a string"},
      {R"(["probe"])", "invalid type: sequence, expected internally tagged enum LocalRequest"},
  };
  for (const auto& [text, message] : cases) {
    const Result<LocalRequest> read = read_request(*json::parse_strict(text));
    // "read" stands for an unexpected success, so such a case shows up as a mismatch against the
    // message.
    EXPECT_EQ(read ? "read" : read.error().chain(), message) << text;
  }
}

// Ok{} with no data still writes "data":null.
TEST(LocalReply, WritesStatusThenItsOwnKey) {
  EXPECT_EQ(json::to_compact(write_reply({LocalReply::Ok{json::Value::parse(R"({"a":1})")}})),
            R"({"status":"ok","data":{"a":1}})");
  EXPECT_EQ(json::to_compact(write_reply({LocalReply::Ok{}})), R"({"status":"ok","data":null})");
  EXPECT_EQ(json::to_compact(write_reply({LocalReply::Error{"no"}})),
            R"({"status":"error","message":"no"})");
}

// What reading a reply gives, as one string: "ok <data>", "error <message>" or the failure.
std::string reply_outcome(std::string_view text) {
  // read_text takes the whole text, so anything after the one value fails.
  const Result<LocalReply> reply = json::read_text<LocalReply>(text);
  if (!reply) return reply.error().chain();
  if (const auto* ok = std::get_if<LocalReply::Ok>(&reply->outcome))
    return "ok " + json::to_compact(ok->data);
  return "error " + std::get<LocalReply::Error>(reply->outcome).message;
}

// The tag may come anywhere, and unknown keys are skipped. Whitespace around the value is allowed.
// The array form gives the tag first, then the data or the message.
TEST(LocalReply, ReadsEitherVariantWithTheTagAnywhere) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"ok","data":{"a":1}})", R"(ok {"a":1})"},
      {R"({"status":"ok","data":null})", "ok null"},
      {R"({"data":[2],"x":{"y":1},"status":"ok","z":null})", "ok [2]"},
      {R"({"status":"error","message":"no workspace"})", "error no workspace"},
      {" {\"message\":\"m\",\"status\":\"error\"}\r\n\t", "error m"},
      {R"(["ok",{"a":1}])", R"(ok {"a":1})"},
      {R"(["error","boom"])", "error boom"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(reply_outcome(text), outcome) << text;
}

// The array cases show how elements are counted. [] fails as if status were missing, ["ok"] lacks
// its one payload element, and ["ok",1,2] has one element too many. The last case fails at column
// 26: the first object takes 24 bytes, a space follows, and the second object starts there.
TEST(LocalReply, RefusesWhatIsNoReply) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"ok"})", "missing field `data`"},
      {R"({"data":1})", "missing field `status`"},
      {R"({"status":"error"})", "missing field `message`"},
      {R"({"status":"error","message":5})", "invalid type: integer `5`, expected a string"},
      {R"({"status":"maybe","data":1})", "unknown variant `maybe`, expected `ok` or `error`"},
      {R"({"status":1,"data":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"status":"ok","data":1,"status":"ok"})", "duplicate field `status`"},
      {R"({"status":"ok","data":1,"data":2})", "duplicate field `data`"},
      {R"([])", "missing field `status`"},
      {R"(["ok"])", "invalid length 0, expected struct variant LocalReply::Ok with 1 element"},
      {R"(["ok",1,2])", "invalid length 2, expected fewer elements in array"},
      {R"("ok")", R"(invalid type: string "ok", expected internally tagged enum LocalReply)"},
      {"null", "invalid type: null, expected internally tagged enum LocalReply"},
      {R"({"status":"ok","data":1} {"status":"ok","data":2})",
       "trailing characters at line 1 column 26"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(reply_outcome(text), message) << text;
}

// The array form is positional, version then executable, and must have exactly two elements. In
// the object form, unknown keys such as pid are skipped and missing keys stay empty.
TEST(Probe, ReadsTwoOptionalStrings) {
  EXPECT_EQ(json::read_text<Probe>("{}"), Probe{});
  EXPECT_EQ(json::read_text<Probe>(R"({"executable":"/bin/t","version":null,"pid":7})"),
            (Probe{std::nullopt, "/bin/t"}));
  EXPECT_EQ(json::read_text<Probe>(R"(["1.2.3",null])"), (Probe{"1.2.3", std::nullopt}));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {R"(["1.2.3"])", "invalid length 1, expected struct Probe with 2 elements"},
      {R"(["1.2.3",null,null])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(test::read_outcome<Probe>(text), message) << text;
}

TEST(WireLimits, ComeFromTheCompiledInText) {
  // The text is checked by its length and by the two values parsed from it; the first value equals
  // the kFrame bound used by the client tests.
  EXPECT_EQ(limits::kWireLimitsText.size(), 92u);
  EXPECT_EQ(limits::wire(), (limits::WireLimits{2097152, 700000}));
}

}  // namespace
}  // namespace tessarin::local_api::model
