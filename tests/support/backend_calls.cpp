/*
 * Rebuilds the calls a client sent from the fake backend's recorded messages, from index `from`
 * on. Each "Action" message gives one call, and each "Add" change in a "ModifyQuerySet" message
 * gives one "Query" call. Every other message is skipped.
 */
#include "support/backend_calls.hpp"

#include <utility>

namespace tessarin::test {

std::vector<SentCall> calls_since(const FakeBackend& backend, std::size_t from) {
  std::vector<SentCall> calls;
  const std::vector<ReceivedMessage> messages = backend.messages();
  auto add = [&](std::string kind, const nlohmann::json& call) {
    nlohmann::json args = call.at("args").at(0);
    // Only the first argument is kept, with "trace" removed, so comparisons do not depend on it.
    args.erase("trace");
    calls.push_back({std::move(kind), call.at("udfPath"), std::move(args)});
  };
  for (std::size_t i = from; i < messages.size(); ++i) {
    const nlohmann::json fields = nlohmann::json::parse(messages[i].text);
    if (messages[i].type == "Action") add("Action", fields);
    if (messages[i].type != "ModifyQuerySet") continue;
    for (const nlohmann::json& change : fields.at("modifications"))
      if (change.at("type") == "Add") add("Query", change);
  }
  return calls;
}

}  // namespace tessarin::test
