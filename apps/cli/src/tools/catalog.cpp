/*
 * Builds the `tools` array of an MCP tools/list reply and maps a tool's name back to the Tool
 * enum. Each entry pairs the enum's JSON name with a description and an input schema. Every
 * property in that schema is a required string, and no other property is allowed. find walks the
 * same name table by index, so json_enum must list the names in the enum's order.
 */
#include "tools/catalog.hpp"

#include <initializer_list>
#include <utility>

namespace tessarin::cli::tools::catalog {
namespace {

using Property = std::pair<std::string_view, std::string_view>;  // name, description

// Tools without arguments, such as list_agents and read_inbox, get an empty properties object and
// no `required` key.
json::Value input_schema(std::initializer_list<Property> properties) {
  json::Value schema = {{"type", "object"}, {"properties", json::Value::object()}};
  json::Value required = json::Value::array();
  for (const auto& [name, description] : properties) {
    schema["properties"][std::string(name)] = {{"type", "string"},
                                               {"description", std::string(description)}};
    required.push_back(std::string(name));
  }
  if (!required.empty()) schema["required"] = std::move(required);
  // Set for every tool, so a call with an argument its schema does not name does not match the
  // schema.
  schema["additionalProperties"] = false;
  return schema;
}

json::Value tool(Tool which, std::string_view description,
                 std::initializer_list<Property> properties = {}) {
  return {{"name", std::string(json::enum_name(which))},
          {"description", std::string(description)},
          {"inputSchema", input_schema(properties)}};
}

// kAgent is shared by ping_agent and ask_agent, and kPingId by read_answer and answer_ping. Each
// pair therefore describes its argument in the same words.
constexpr Property kAgent{"agent", "The agent's id, or its exact name, as list_agents gives it."};
constexpr Property kPingId{"pingId", "The pingId of the ping or question."};

}  // namespace

// The index of the matching name is cast straight to Tool. That holds only while json_enum's names
// follow the enum's order. A name that matches none gives nullopt.
std::optional<Tool> find(std::string_view name) {
  const auto names = json_enum(json::Tag<Tool>{});
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<Tool>(i);
  return std::nullopt;
}

// For example, ping_agent's schema requires the strings `agent` and `message` and rejects any
// other key.
json::Value list() {
  return json::Value::array({
      tool(Tool::list_agents,
           "List the other agents on this machine that you can reach with ping_agent and "
           "ask_agent: their id, name, working directory, status and current work, and your "
           "own id and name."),
      tool(Tool::ping_agent,
           "Send another agent a message for it to act on. It sees the message the next time "
           "it calls read_inbox and may reply with answer_ping; read_answer gives the reply.",
           {kAgent, {"message", "The text to send."}}),
      tool(Tool::ask_agent,
           "Ask another agent a question. Returns a pingId at once; the agent answers from its "
           "inbox with answer_ping, and you read the answer later with read_answer.",
           {kAgent, {"question", "The question, with the context the agent needs."}}),
      tool(Tool::read_answer,
           "Read the reply to a ping or question you sent. The status stays \"pending\" until "
           "the agent has answered; then the answer is included.",
           {kPingId}),
      tool(Tool::read_inbox,
           "Read the pings and questions that other agents sent you. A ping is shown once; a "
           "question stays in your inbox until you answer it. Reply to either with answer_ping."),
      tool(Tool::answer_ping,
           "Reply to a ping or question from your inbox. The agent that sent it reads your "
           "reply with read_answer.",
           {kPingId, {"answer", "Your reply."}}),
  });
}

}  // namespace tessarin::cli::tools::catalog
