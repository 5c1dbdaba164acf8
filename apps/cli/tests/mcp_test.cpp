/*
 * Integration tests that run `mcp` as a child process under a temporary HOME. With a daemon
 * running, two sessions list each other, exchange pings and questions, and lose sight of each
 * other when one ends. Tool calls with bad arguments return errors. Without a daemon, the process
 * still speaks JSON-RPC: it handles initialize and tools/list, reports tool calls as errors and
 * logs them, and answers malformed lines with the standard error codes.
 */
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "cli_processes.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::McpProcess;
using test::ToolReply;
using Clock = std::chrono::steady_clock;

class McpServer : public testing::Test {
 protected:
  // The directory name appears in agent names; for example, a codex session in "beta" shows as
  // "codex (beta)". The call is repeatable, so later calls just return the same path for
  // comparison.
  fs::path project(std::string_view name) const {
    const fs::path path = home_.path() / name;
    fs::create_directories(path);
    return path;
  }

  test::TempHome home_;
};

// The other agents `mcp` sees, waiting until there are `count` (presences connect on their
// own threads).
json::Value others(McpProcess& mcp, std::size_t count) {
  // When the deadline passes, it returns whatever list it has, so callers assert the size
  // themselves.
  const auto deadline = Clock::now() + 5s;
  while (true) {
    const ToolReply reply = mcp.tool("list_agents");
    if (reply.is_error) throw std::runtime_error(reply.text);
    if (reply.data["agents"].size() == count || Clock::now() >= deadline)
      return reply.data["agents"];
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(McpServer, TwoSessionsPingAndAskEachOtherThroughOneDaemon) {
  // Declared first, so the daemon starts before both sessions and is destroyed after them.
  const test::DaemonProcess daemon;
  McpProcess alice(project("alpha"));
  McpProcess bob(project("beta"));
  alice.initialize("claude-code");
  bob.initialize("codex");

  const json::Value seen_by_alice = others(alice, 1);
  ASSERT_EQ(seen_by_alice.size(), 1u) << seen_by_alice.dump();
  EXPECT_EQ(seen_by_alice[0]["name"], "codex (beta)");
  EXPECT_EQ(seen_by_alice[0]["cwd"], project("beta").string());
  const std::string bob_id = seen_by_alice[0]["id"];

  const ToolReply pinged =
      alice.tool("ping_agent", {{"agent", bob_id}, {"message", "I am refactoring paths.cpp"}});
  ASSERT_FALSE(pinged.is_error) << pinged.text;
  // Addressed by display name here, whereas the ping used the id, so both ways of naming an agent
  // are exercised.
  const ToolReply asked =
      alice.tool("ask_agent", {{"agent", "codex (beta)"}, {"question", "Which port do you use?"}});
  ASSERT_FALSE(asked.is_error) << asked.text;
  const std::string question = asked.data["pingId"];
  EXPECT_EQ(alice.tool("read_answer", {{"pingId", question}}).data["status"], "pending");

  const ToolReply inbox = bob.tool("read_inbox");
  // The inbox holds both messages in the order they were sent: the ping first, then the question.
  ASSERT_EQ(inbox.data["messages"].size(), 2u) << inbox.text;
  EXPECT_EQ(inbox.data["messages"][0]["kind"], "ping");
  EXPECT_EQ(inbox.data["messages"][0]["text"], "I am refactoring paths.cpp");
  EXPECT_EQ(inbox.data["messages"][0]["from"]["name"], "claude-code (alpha)");
  EXPECT_EQ(inbox.data["messages"][1]["pingId"], question);
  EXPECT_EQ(inbox.data["messages"][1]["kind"], "question");

  const ToolReply answered = bob.tool("answer_ping", {{"pingId", question}, {"answer", "8080"}});
  ASSERT_FALSE(answered.is_error) << answered.text;
  const ToolReply answer = alice.tool("read_answer", {{"pingId", question}});
  EXPECT_EQ(answer.data["status"], "answered") << answer.text;
  EXPECT_EQ(answer.data["answer"], "8080");

  // The ping was shown once; the answered question left the inbox. A ping may get a reply too.
  EXPECT_TRUE(bob.tool("read_inbox").data["messages"].empty());
  const std::string ping = pinged.data["pingId"];
  EXPECT_FALSE(bob.tool("answer_ping", {{"pingId", ping}, {"answer", "I keep off it"}}).is_error);
  EXPECT_EQ(alice.tool("read_answer", {{"pingId", ping}}).data["answer"], "I keep off it");
  // A question that has already been answered cannot be answered again, and bob's read_answer on
  // it is refused.
  const ToolReply again = bob.tool("answer_ping", {{"pingId", question}, {"answer", "9090"}});
  EXPECT_TRUE(again.is_error);
  EXPECT_TRUE(bob.tool("read_answer", {{"pingId", question}}).is_error);

  // A session that ends leaves the list, and what it was asked fails.
  const ToolReply unanswered =
      alice.tool("ask_agent", {{"agent", bob_id}, {"question", "Still there?"}});
  // Closing bob's input ends that session.
  ASSERT_TRUE(bob.close_input());
  EXPECT_TRUE(others(alice, 0).empty());
  const ToolReply gone = alice.tool("read_answer", {{"pingId", unanswered.data["pingId"]}});
  // A question that was still unanswered when bob's session ended is reported as failed.
  EXPECT_EQ(gone.data["status"], "failed") << gone.text;
}

TEST_F(McpServer, ToolCallsNeedArgumentsThatFit) {
  const test::DaemonProcess daemon;
  McpProcess mcp(project("alpha"));
  mcp.initialize("claude-code");
  // Covered cases: a missing message, a non-string agent, an unknown agent, a question of only
  // spaces, a missing pingId and an unknown pingId.
  const std::pair<std::string, json::Value> cases[] = {
      {"ping_agent", {{"agent", "x"}}},
      {"ping_agent", {{"agent", 5}, {"message", "m"}}},
      {"ask_agent", {{"agent", "nobody"}, {"question", "q"}}},
      {"ask_agent", {{"agent", "nobody"}, {"question", "   "}}},
      {"read_answer", json::Value::object()},
      {"answer_ping", {{"pingId", "q1"}, {"answer", "a"}}},
  };
  for (const auto& [tool, arguments] : cases)
    EXPECT_TRUE(mcp.tool(tool, arguments).is_error) << tool << " " << arguments.dump();

  // "you" in list_agents carries the caller's own id.
  const std::string self = mcp.tool("list_agents").data["you"]["id"];
  const ToolReply to_self = mcp.tool("ping_agent", {{"agent", self}, {"message", "hi"}});
  EXPECT_TRUE(to_self.is_error);
  EXPECT_EQ(to_self.text, "That is you; address another agent.");
}

// No DaemonProcess is created, so every tool call must fail to connect.
TEST_F(McpServer, SpeaksJsonRpcWithoutADaemon) {
  McpProcess mcp(project("alpha"));
  // The client asks for a protocol version the server does not speak; the server replies with its
  // own version instead.
  const json::Value initialized =
      mcp.request("initialize", {{"protocolVersion", "2099-01-01"},
                                 {"capabilities", json::Value::object()},
                                 {"clientInfo", {{"name", "claude-code"}, {"version", "2"}}}});
  EXPECT_EQ(initialized["id"], 1);
  EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(initialized["result"]["serverInfo"]["version"], build_settings::kVersion);
  EXPECT_TRUE(initialized["result"]["capabilities"].contains("tools"));

  const json::Value tools = mcp.request("tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (const json::Value& tool : tools) {
    names.push_back(tool["name"]);
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_agents", "ping_agent", "ask_agent",
                                             "read_answer", "read_inbox", "answer_ping"}));

  // The failure reaches the caller as a tool error and is also written to mcp.jsonl under the
  // temporary HOME.
  const ToolReply no_daemon = mcp.tool("list_agents");
  EXPECT_TRUE(no_daemon.is_error);
  EXPECT_NE(no_daemon.text.find("The tessarin daemon is not running"), std::string::npos)
      << no_daemon.text;
  const std::string log = test::read_file(home_.path() / ".local/share/tessarin/logs/mcp.jsonl");
  EXPECT_NE(
      log.find(R"("msg":"A tool call did not reach the daemon.","scope":"mcp","source":"mcp )"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("error":{"name":"IoError","message":"Could not connect)"),
            std::string::npos)
      << log;

  // Notifications and replies to us get no answer; everything else gets exactly one.
  mcp.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})");
  mcp.send_line(R"({"jsonrpc":"2.0","id":"x","result":{}})");
  // These are the standard JSON-RPC codes: -32700 parse error, -32600 invalid request, -32601
  // method not found, -32602 invalid params.
  const std::pair<std::string, int> errors[] = {
      {"not json", -32700},
      {"[1,2]", -32600},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", -32601},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"fly"}})", -32602},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", -32602},
  };
  // The notification and the stray reply above produced nothing, so each message read here must be
  // the answer to the line just sent.
  for (const auto& [line, code] : errors) {
    mcp.send_line(line);
    const json::Value reply = mcp.read_message();
    EXPECT_EQ(reply["error"]["code"], code) << line << " -> " << reply.dump();
  }
  EXPECT_EQ(mcp.request("ping")["result"], json::Value::object());

  // Closing stdin must end the process with a successful exit.
  const auto status = mcp.close_input();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

}  // namespace
}  // namespace tessarin
