/*
 * Turns a command table into the shell's invoke handler. Each call is matched to a command by
 * exact name, and the command's prepare step reads the arguments and the supplied values. The body
 * then runs either at once on the handler's thread or on a spawned task, inside an INFO span
 * tagged with a fresh trace id. Success resolves the call with the body's JSON, a body failure
 * rejects it with a command error, and a prepare failure refuses it.
 */
#include "commands/dispatch.hpp"

#include <algorithm>
#include <utility>

#include "client_log/record.hpp"
#include "diagnostics/span.hpp"
#include "runtime/task.hpp"
#include "state/command_error.hpp"

namespace tessarin::desktop::commands {
namespace {

diagnostics::Span command_span(const Command& command) {
  // A command with no target gets a default-constructed span, and no trace id is drawn for it.
  if (command.span_target.empty()) return diagnostics::Span();
  const std::string trace = client_log::record::id();
  return diagnostics::span(diagnostics::Level::Info, command.span_target, command.name,
                           {{"trace", std::string_view(trace)}});
}

// Runs the body inside the command's span and answers the call with its outcome.
void run(const Command& command, const Body& body, const shell::Reply& reply) {
  const diagnostics::Span span = command_span(command);
  const diagnostics::Span::Entered entered = span.enter();
  Result<Json> outcome = body.run();
  if (outcome) {
    reply.resolve(std::move(*outcome));
    return;
  }
  state::CommandError error = state::command_error(command.name, outcome.error());
  // The retry check is asked only once the command error is built; without one, the error's
  // retryable field keeps whatever command_error gave it.
  if (body.retryable) error.retryable = body.retryable();
  reply.reject(state::to_json(error));
}

const Command* find(std::span<const Command> table, std::string_view name) {
  const auto found =
      std::ranges::find_if(table, [name](const Command& command) { return command.name == name; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

shell::InvokeHandler invoke_handler(std::span<const Command> table,
                                    std::shared_ptr<const Supplied> supplied) {
  return [table, supplied = std::move(supplied)](shell::Invocation& call) {
    const Command* command = find(table, call.command);
    // Returning false hands the call back to the shell, which refuses unknown names.
    if (command == nullptr) return false;
    Result<Body> body = command->prepare(*supplied, call.arguments);
    if (!body) {
      call.reply.refuse(body.error().chain());
      return true;
    }
    // A prepare failure never reaches this branch, so the body runs only after its arguments and
    // supplied values were all read.
    if (command->runs == Runs::Handler) {
      run(*command, *body, call.reply);
      return true;
    }
    // Detached: the task answers the call itself when the body ends.
    (void)runtime::spawn(
        [command, body = std::move(*body), reply = call.reply] { run(*command, body, reply); });
    return true;
  };
}

}  // namespace tessarin::desktop::commands
