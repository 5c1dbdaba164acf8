/*
 * Turns a failed dashboard command into a CommandError, logging a warning for each failure, and
 * gives its JSON form. The error overload passes its whole chain to the text overload.
 */
#include "state/command_error.hpp"

#include "diagnostics/log.hpp"

namespace tessarin::desktop::state {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin_desktop_lib::state"};

}  // namespace

CommandError command_error(std::string_view operation, const Error& error) {
  return command_error(operation, error.chain());
}

CommandError command_error(std::string_view operation, std::string_view text) {
  TESSARIN_WARN("A dashboard command failed.", {"operation", operation}, {"error", text});
  // Every failure passes through here, so each is logged once, and none built here is marked
  // retryable.
  return CommandError{std::string(operation), std::string(text), false};
}

shell::Json to_json(const CommandError& error) {
  return shell::Json{
      {"operation", error.operation}, {"message", error.message}, {"retryable", error.retryable}};
}

}  // namespace tessarin::desktop::state
