/*
 * Tests the protocol messages in both directions. write_client_message renders each ClientMessage
 * variant as compact JSON whose member order is pinned exactly. read_server_message turns a
 * strictly parsed JSON value into a ServerMessage variant, or into a Json-kind error with a
 * precise message. outcome turns a query result or a call response into a FunctionOutcome. The
 * transition and transition_of helpers build the same Transition envelope once as text and once as
 * a value, so each case only states its modifications.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "convex/messages.hpp"

namespace tessarin::convex {
namespace {

using Object = BackendValue::Object;

// The session id used in the Connect cases, echoed verbatim as "sessionId".
constexpr std::string_view kSession = "8c4f2a9e-1b3d-4e5f-9a7b-0c1d2e3f4a5b";
// Supplies the timestamp 1, which appears in the expected texts as "AQAAAAAAAAA=".
constexpr std::uint64_t kOne = 1;

// One client-message case: the message and the exact text it must be written as.
struct Written {
  ClientMessage message;
  std::string text;
};

TEST(ClientMessages, WrittenWithTheirMembersInProtocolOrder) {
  // Connect leaves out "maxObservedTimestamp" when it is nullopt. Call arguments are wrapped in a
  // one-element "args" array with their keys sorted ("limit" before "workspaceId"). An int64
  // argument goes in the "$integer" form, while a float prints as "100.0". Event's json::Value
  // keeps its given order ("z" before "a"), and Authenticate always sends "tokenType":"User".
  const Written cases[] = {
      {Connect{std::string(kSession), 0, "InitialConnect", std::nullopt, 0},
       R"({"type":"Connect","sessionId":"8c4f2a9e-1b3d-4e5f-9a7b-0c1d2e3f4a5b",)"
       R"("connectionCount":0,"lastCloseReason":"InitialConnect","clientTs":0})"},
      {Connect{std::string(kSession), 4, "InactiveServer", Timestamp{kOne}, 0},
       R"({"type":"Connect","sessionId":"8c4f2a9e-1b3d-4e5f-9a7b-0c1d2e3f4a5b",)"
       R"("connectionCount":4,"lastCloseReason":"InactiveServer",)"
       R"("maxObservedTimestamp":"AQAAAAAAAAA=","clientTs":0})"},
      {ModifyQuerySet{0, 1, {}},
       R"({"modifications":[],"type":"ModifyQuerySet","baseVersion":0,"newVersion":1})"},
      {ModifyQuerySet{3,
                      4,
                      {AddQuery{7, "workspaces:get", {{"workspaceId", "w1"}, {"limit", 100.0}}},
                       RemoveQuery{2}}},
       R"({"modifications":[{"args":[{"limit":100.0,"workspaceId":"w1"}],"type":"Add",)"
       R"("queryId":7,"udfPath":"workspaces:get"},{"type":"Remove","queryId":2}],)"
       R"("type":"ModifyQuerySet","baseVersion":3,"newVersion":4})"},
      {Action{{12, "workspaces:create", {{"name", "Team"}, {"seats", std::int64_t{1}}}}},
       R"({"args":[{"name":"Team","seats":{"$integer":"AQAAAAAAAAA="}}],"type":"Action",)"
       R"("requestId":12,"udfPath":"workspaces:create"})"},
      {Mutation{{0, "users:rename", {}}},
       R"({"args":[{}],"type":"Mutation","requestId":0,"udfPath":"users:rename"})"},
      {Authenticate{2, "token \"t\""},
       R"({"type":"Authenticate","baseVersion":2,"tokenType":"User","value":"token \"t\""})"},
      {Event{"ClientConnect", json::Value{{"z", 1}, {"a", nullptr}}},
       R"({"type":"Event","eventType":"ClientConnect","event":{"z":1,"a":null}})"},
  };
  // The whole string is compared, so any change in member order, spacing or number format fails
  // the case.
  for (const Written& written : cases)
    EXPECT_EQ(write_client_message(written.message), written.text);
}

// TRY returns the parse error unchanged, so a text that is not JSON fails here just as an invalid
// message does.
Result<ServerMessage> read_text(std::string_view text) {
  return read_server_message(TRY(json::parse_strict(text)));
}

// One server-message case: the received text and the value it must read as.
struct Read {
  std::string text;
  ServerMessage message;
};

// Two state versions as text. kVersion1's ts is the timestamp 1, which matches Timestamp{kOne} in
// transition_of.
constexpr std::string_view kVersion0 = R"({"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="})";
constexpr std::string_view kVersion1 = R"({"querySet":1,"identity":1,"ts":"AQAAAAAAAAA="})";

// The doubled braces are literal braces for fmt. `more` is spliced in after the modifications
// array, so it must begin with a comma when it adds members.
std::string transition(std::string_view modifications, std::string_view more = "") {
  return fmt::format(R"({{"type":"Transition","startVersion":{},"endVersion":{},)"
                     R"("modifications":[{}]{}}})",
                     kVersion0, kVersion1, modifications, more);
}

// The value counterpart of transition(): versions 0 and 1 with timestamps 0 and 1, and no clock
// skew or server time.
Transition transition_of(std::vector<StateModification> modifications) {
  return Transition{{0, 0, Timestamp{0}},
                    {1, 1, Timestamp{kOne}},
                    std::move(modifications),
                    std::nullopt,
                    std::nullopt};
}

TEST(ServerMessages, ReadWithTheirRequiredMembers) {
  // The expected value of the first case below, whose extra members set clientClockSkew and
  // serverTs.
  Transition full =
      transition_of({QueryUpdated{0, std::int64_t{1}, {"hello"}, std::nullopt},
                     QueryFailed{1, "boom", {}, "j", Object{{"code", 1.0}}}, QueryRemoved{2}});
  full.client_clock_skew = -5;
  full.server_ts = 1700000000000;
  // "$integer" reads as an int64, while a plain JSON number in errorData reads as the float 1.0. A
  // "journal" of null becomes nullopt. Optional members such as "ts", "errorData", "baseVersion"
  // and "authUpdateAttempted" may be absent. A TransitionChunk's chunk is kept as raw text and is
  // not parsed.
  const Read cases[] = {
      {transition(R"({"type":"QueryUpdated","queryId":0,"value":{"$integer":"AQAAAAAAAAA="},)"
                  R"("logLines":["hello"],"journal":null},)"
                  R"({"type":"QueryFailed","queryId":1,"errorMessage":"boom","logLines":[],)"
                  R"("journal":"j","errorData":{"code":1}},)"
                  R"({"type":"QueryRemoved","queryId":2})",
                  R"(,"clientClockSkew":-5,"serverTs":1700000000000)"),
       full},
      // members that the reader does not know are ignored, at every level
      {R"({"future":1,"type":"Transition","endVersion":{"querySet":1,"identity":1,)"
       R"("ts":"AQAAAAAAAAA=","x":[]},"startVersion":{"querySet":0,"identity":0,)"
       R"("ts":"AAAAAAAAAAA="},"modifications":[{"type":"QueryRemoved","queryId":2,"y":2}]})",
       transition_of({QueryRemoved{2}})},
      {R"({"type":"MutationResponse","requestId":3,"success":true,"result":null,)"
       R"("ts":"AQAAAAAAAAA=","logLines":["a","b"]})",
       MutationResponse{3, true, nullptr, Timestamp{kOne}, {"a", "b"}, std::nullopt}},
      {R"({"type":"MutationResponse","requestId":4,"success":false,"result":"denied",)"
       R"("logLines":[],"errorData":{"$integer":"AQAAAAAAAAA="}})",
       MutationResponse{4, false, "denied", std::nullopt, {}, std::int64_t{1}}},
      {R"({"type":"ActionResponse","requestId":5,"success":true,"result":{"ok":true},)"
       R"("logLines":[]})",
       ActionResponse{5, true, Object{{"ok", true}}, {}, std::nullopt}},
      {R"({"type":"AuthError","error":"expired"})",
       AuthError{"expired", std::nullopt, std::nullopt}},
      {R"({"type":"AuthError","error":"expired","baseVersion":2,"authUpdateAttempted":true})",
       AuthError{"expired", 2, true}},
      {R"({"type":"FatalError","error":"internal"})", FatalError{"internal"}},
      {R"({"type":"TransitionChunk","chunk":"{\"ty","partNumber":0,"totalParts":2,)"
       R"("transitionId":"t1"})",
       TransitionChunk{"{\"ty", 0, 2, "t1"}},
      {R"({"type":"Ping"})", Ping{}},
  };
  for (const Read& read : cases) {
    const Result<ServerMessage> message = read_text(read.text);
    // ASSERT stops at the first unreadable text, printing its error chain, before *message would
    // be dereferenced on a failure.
    ASSERT_TRUE(message) << read.text << ": " << message.error().chain();
    EXPECT_TRUE(*message == read.message) << read.text;
  }
}

TEST(ServerMessages, RefusedWhenNotAValidMessage) {
  // A refusal names the unknown variant with the allowed list, the missing or duplicate member, or
  // the wrong JSON type. It also covers a queryId of 4294967296 (2^32, one past the u32 range), a
  // timestamp above the int64 maximum, and a failed call whose result is not a string.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"Hello"})",
       "unknown variant `Hello`, expected one of `Transition`, `TransitionChunk`, "
       "`MutationResponse`, `ActionResponse`, `AuthError`, `FatalError`, `Ping`"},
      {R"({"error":"x"})", "missing field `type`"},
      {R"({"type":"Ping","type":"Hello"})", "duplicate field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected a string"},
      {R"(["Ping"])", "invalid type: sequence, expected a server message"},
      {R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,)"
       R"("ts":"AAAAAAAAAAA="},"modifications":[]})",
       "missing field `endVersion`"},
      {fmt::format(R"({{"type":"Transition","startVersion":{},"endVersion":{}}})", kVersion0,
                   kVersion1),
       "missing field `modifications`"},
      {transition(R"({"type":"QueryMoved","queryId":1})"),
       "unknown variant `QueryMoved`, expected one of `QueryUpdated`, `QueryFailed`, "
       "`QueryRemoved`"},
      {transition(R"({"type":"QueryUpdated","queryId":1,"logLines":[]})"), "missing field `value`"},
      {transition(R"({"type":"QueryUpdated","queryId":1,"value":null})"),
       "missing field `logLines`"},
      {transition(R"({"type":"QueryFailed","queryId":1,"logLines":[]})"),
       "missing field `errorMessage`"},
      {transition(R"({"type":"QueryRemoved"})"), "missing field `queryId`"},
      {transition(R"({"type":"QueryRemoved","queryId":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {transition(R"({"type":"QueryUpdated","queryId":1,"value":{"$set":[]},"logLines":[]})"),
       "Received a Set which is no longer supported as a Convex type, with values: []"},
      {R"({"type":"Transition","startVersion":{"querySet":0,"identity":0},)"
       R"("endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
       "missing field `ts`"},
      {R"({"type":"Transition","startVersion":[0,0,"AAAAAAAAAAA="],)"
       R"("endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
       "invalid type: sequence, expected struct StateVersion"},
      {R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"//////////8="},)"
       R"("endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
       "Timestamp 18446744073709551615 is above the largest signed 64-bit number"},
      {R"({"type":"MutationResponse","requestId":3,"success":true,"logLines":[]})",
       "missing field `result`"},
      {R"({"type":"MutationResponse","requestId":3,"success":true,"result":1})",
       "missing field `logLines`"},
      {R"({"type":"ActionResponse","requestId":3,"result":1,"logLines":[]})",
       "missing field `success`"},
      {R"({"type":"ActionResponse","success":true,"result":1,"logLines":[]})",
       "missing field `requestId`"},
      {R"({"type":"ActionResponse","requestId":3,"success":false,"result":{"m":"x"},)"
       R"("logLines":[]})",
       "the `result` of a failed call must be its error message, a string"},
      {R"({"type":"AuthError","baseVersion":1})", "missing field `error`"},
      {R"({"type":"FatalError"})", "missing field `error`"},
      {R"({"type":"TransitionChunk","chunk":"","partNumber":0,"totalParts":1})",
       "missing field `transitionId`"},
      {R"({"type":"FatalError","error":"a","error":"b"})", "duplicate field `error`"},
      // bytes outside the Base64 alphabet, which libsodium would read as its last digit
      {R"({"type":"MutationResponse","requestId":1,"success":true,)"
       R"("result":{"$integer":"ééééAAA="},"ts":"ééééAAA=","logLines":[]})",
       R"(Invalid Base64 in "$integer")"},
      {R"({"type":"MutationResponse","requestId":1,"success":true,"result":null,)"
       R"("ts":"ééééAAA=","logLines":[]})",
       "Invalid Base64 in a timestamp"},
  };
  // Every refusal, whether from the structure, Base64, the number ranges or the removed Set type,
  // has the root kind Json.
  for (const auto& [text, error] : cases) {
    const Result<ServerMessage> message = read_text(text);
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error().chain(), error) << text;
    EXPECT_EQ(message.error().root_kind(), ErrorKind::Json) << text;
  }
}

// The one modification of a Transition, or the response, as an outcome.
FunctionOutcome outcome_of(std::string_view text) {
  // The read result is dereferenced unchecked, so every text given here must be a valid message.
  ServerMessage message = *read_text(text);
  if (auto* response = std::get_if<ActionResponse>(&message)) return outcome(std::move(*response));
  if (auto* response = std::get_if<MutationResponse>(&message))
    return outcome(std::move(*response));
  StateModification& modification = std::get<Transition>(message).modifications.at(0);
  if (auto* failure = std::get_if<QueryFailed>(&modification)) return outcome(std::move(*failure));
  return outcome(std::get<QueryUpdated>(std::move(modification)));
}

TEST(FunctionOutcome, FromQueryResultsAndResponses) {
  // A success gives Returned with the decoded result, where [1] holds the float 1.0. A failure
  // with errorData absent or null gives Failed. Any other errorData, even a plain string such as
  // "quota", gives FailedWithData.
  const std::pair<std::string, FunctionOutcome> cases[] = {
      {transition(R"({"type":"QueryUpdated","queryId":0,"value":[1],"logLines":[]})"),
       Returned{BackendValue::Array{1.0}}},
      {transition(R"({"type":"QueryFailed","queryId":0,"errorMessage":"no","logLines":[]})"),
       Failed{"no"}},
      // an integer-valued number in the error data is a float
      {transition(R"({"type":"QueryFailed","queryId":0,"errorMessage":"no","logLines":[],)"
                  R"("errorData":{"code":404}})"),
       FailedWithData{"no", Object{{"code", 404.0}}}},
      {R"({"type":"ActionResponse","requestId":1,"success":true,"result":"done","logLines":[]})",
       Returned{"done"}},
      {R"({"type":"ActionResponse","requestId":1,"success":false,"result":"denied",)"
       R"("logLines":[],"errorData":null})",
       Failed{"denied"}},
      {R"({"type":"MutationResponse","requestId":1,"success":false,"result":"denied",)"
       R"("logLines":[],"errorData":"quota"})",
       FailedWithData{"denied", "quota"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_TRUE(outcome_of(text) == expected) << text;
}

}  // namespace
}  // namespace tessarin::convex
