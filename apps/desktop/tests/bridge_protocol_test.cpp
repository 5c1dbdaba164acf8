/*
 * Exercises the bridge protocol between the page and the shell. parse_request turns JSON text into
 * a command name and an arguments object, encode_answer wraps each Answer kind in the envelope the
 * page reads, and event_script builds a script that hands an event to the page. Parsing is strict,
 * and the expected error chains fix the exact wording, the positions and the order of the checks:
 * JSON validity first, then a string command, then an object of arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_protocol.hpp"

namespace tessarin::desktop {
namespace {

using shell::Json;

namespace protocol = shell::bridge_protocol;
using shell::Answer;

TEST(BridgeProtocol, ReadsTheCommandAndItsArguments) {
  // Key order in the request does not matter, extra top-level keys such as extra are ignored, and
  // an empty args object yields an empty object.
  const struct {
    std::string text;
    std::string command;
    Json arguments;
  } cases[] = {
      {R"({"command":"desktop_snapshot","args":{"agentCursor":null}})", "desktop_snapshot",
       Json{{"agentCursor", nullptr}}},
      {R"({"args":{"enabled":true},"command":"set_autostart"})", "set_autostart",
       Json{{"enabled", true}}},
      {R"({"command":"sign_out","args":{},"extra":1})", "sign_out", Json::object()},
      // the same key in different objects is no repetition
      {R"({"command":"x","args":{"a":{"id":1},"b":{"id":2}}})", "x",
       Json{{"a", {{"id", 1}}}, {"b", {{"id", 2}}}}},
  };
  for (const auto& c : cases) {
    const Result<protocol::Request> request = protocol::parse_request(c.text);
    ASSERT_TRUE(request) << c.text << ": " << request.error().chain();
    EXPECT_EQ(request->command, c.command);
    EXPECT_EQ(request->arguments, c.arguments) << c.text;
  }
}

TEST(BridgeProtocol, RefusesRequestsThatAreNotStrictlyWellFormed) {
  // Nesting 100,000 arrays deep must be refused with a recursion limit error rather than parsed.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Duplicate keys are rejected at any depth, including inside array elements, and text after the
  // object is an error. A top-level array, a non-string command and a missing command all read as
  // naming no command. Args that are missing, null, an array or a string are not an object.
  const std::pair<std::string, std::string> cases[] = {
      {"",
       "The command request is not valid JSON.: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal at line 1 column 0"},
      {R"({"command":"x"} trailing)",
       "The command request is not valid JSON.: trailing characters at line 1 column 19"},
      {R"({"command":"x","command":"y"})",
       "The command request is not valid JSON.: duplicate field `command`"},
      {R"({"command":"x","args":{"userIds":[{"id":1,"id":2}]}})",
       "The command request is not valid JSON.: duplicate field `id`"},
      {R"({"command":"x","args":{"a":)" + deep + "}}",
       "The command request is not valid JSON.: recursion limit exceeded at line 1 column 154"},
      {R"(["x",{}])", "The command request names no command."},
      {R"({"command":7})", "The command request names no command."},
      {R"({"args":{}})", "The command request names no command."},
      {R"({"command":"x","args":[1]})", "The arguments of the command \"x\" are not an object."},
      {R"({"command":"x","args":null})", "The arguments of the command \"x\" are not an object."},
      {R"({"command":"x"})", "The arguments of the command \"x\" are not an object."},
      {R"({"command":"x","args":"a"})", "The arguments of the command \"x\" are not an object."},
  };
  // substr(0, 80) keeps the deep case from flooding the failure output.
  for (const auto& [text, message] : cases) {
    const Result<protocol::Request> request = protocol::parse_request(text);
    ASSERT_FALSE(request) << text.substr(0, 80);
    EXPECT_EQ(request.error().chain(), message) << text.substr(0, 80);
  }
}

TEST(BridgeProtocol, EncodesEachKindOfAnswerAsTheEnvelopeThePageReads) {
  // Results go under result, null included. Command errors and refusals both go under error: a
  // command error as its object, a refusal as its plain string.
  const Json command_error = {{"operation", "sign_out"}, {"message", "m"}, {"retryable", false}};
  EXPECT_EQ(protocol::encode_answer(Answer{Answer::Kind::Result, Json{{"a", 1}}}),
            R"({"result":{"a":1}})");
  EXPECT_EQ(protocol::encode_answer(Answer{Answer::Kind::Result, nullptr}), R"({"result":null})");
  EXPECT_EQ(protocol::encode_answer(Answer{Answer::Kind::CommandError, command_error}),
            R"({"error":{"operation":"sign_out","message":"m","retryable":false}})");
  EXPECT_EQ(protocol::encode_answer(Answer{Answer::Kind::Refusal, Json("No.")}),
            R"({"error":"No."})");
  // Text that is not UTF-8 (a path, say) is replaced, not thrown over.
  EXPECT_EQ(protocol::encode_answer(Answer{Answer::Kind::Result, Json("a\xff")}),
            "{\"result\":\"a\xEF\xBF\xBD\"}");
}

TEST(BridgeProtocol, EventScriptsCarryThePayloadAsAnAsciiStringLiteral) {
  // The payload holds text that could end a script tag, close a string or a template, or break a
  // JavaScript line (U+2028).
  const Json payload = {{"detail", "</script>\"'\\ \u2028 `${x}`"}};
  const std::string script = protocol::event_script("activity", payload);
  // Every byte of the script must be ASCII, so any non-ASCII text has to be escaped.
  for (const char c : script) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << script;
  // The expected literal is the payload dumped to JSON text, then that text dumped again as a JSON
  // string with ensure_ascii set, so the page receives a string that it must parse itself.
  const std::string payload_literal = Json(payload.dump()).dump(-1, ' ', true);
  EXPECT_NE(script.find("window.__tessarinEvent"), std::string::npos) << script;
  // The event name and that literal are the two arguments of the call.
  EXPECT_NE(script.find(R"(("activity", )" + payload_literal + ")"), std::string::npos) << script;
}

}  // namespace
}  // namespace tessarin::desktop
