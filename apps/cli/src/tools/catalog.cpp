#include "tools/catalog.hpp"

#include <initializer_list>
#include <utility>

namespace tessarin::cli::tools::catalog {
namespace {

using Property = std::pair<std::string_view, std::string_view>;  // name, description

json::Value input_schema(std::initializer_list<Property> properties) {
  json::Value schema = {{"type", "object"}, {"properties", json::Value::object()}};
  json::Value required = json::Value::array();
  for (const auto& [name, description] : properties) {
    schema["properties"][std::string(name)] = {{"type", "string"},
                                               {"description", std::string(description)}};
    required.push_back(std::string(name));
  }
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

json::Value tool(Tool which, std::string_view description,
                 std::initializer_list<Property> properties = {}) {
  return {{"name", std::string(json::enum_name(which))},
          {"description", std::string(description)},
          {"inputSchema", input_schema(properties)}};
}

constexpr Property kAgent{"agent", "The agent's id, or its exact name, as list_agents gives it."};
constexpr Property kQuestionId{"questionId", "The questionId that ask_agent returned."};

}  // namespace

std::optional<Tool> find(std::string_view name) {
  const auto names = json_enum(json::Tag<Tool>{});
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<Tool>(i);
  return std::nullopt;
}

json::Value list() {
  return json::Value::array({
      tool(Tool::list_agents,
           "List the other agents on this machine that you can reach with ping_agent and "
           "ask_agent: their id, name, working directory, status and current work, and your "
           "own id and name."),
      tool(Tool::ping_agent,
           "Send a short message to another agent. No reply is expected; the agent sees the "
           "message the next time it calls read_inbox.",
           {kAgent, {"message", "The text to send."}}),
      tool(Tool::ask_agent,
           "Ask another agent a question. Returns a questionId at once; the agent answers from "
           "its inbox, and you fetch the answer later with read_answer.",
           {kAgent, {"question", "The question, with the context the agent needs."}}),
      tool(Tool::read_answer,
           "Read the answer to a question you asked with ask_agent. The status stays "
           "\"pending\" until the agent has answered; then the answer is included.",
           {kQuestionId}),
      tool(Tool::read_inbox,
           "Read the pings and questions that other agents sent you. A ping is shown once; a "
           "question stays in your inbox until you answer it with answer_question."),
      tool(Tool::answer_question,
           "Answer a question from your inbox. The agent that asked reads your answer with "
           "read_answer.",
           {{"questionId", "The id of the question, as read_inbox shows it."},
            {"answer", "Your answer."}}),
  });
}

}  // namespace tessarin::cli::tools::catalog
