#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "shell/invoke.hpp"

// The one form in which a dashboard command fails.
namespace tessarin::desktop::state {

struct CommandError {
  std::string operation;  // the command's name
  std::string message;    // the failure with its causes, outermost first
  bool retryable = false;

  bool operator==(const CommandError&) const = default;
};

// Logs the failure once, as the warning "A dashboard command failed.", and gives the
// command's rejection. The message of an error is its whole chain.
[[nodiscard]] CommandError command_error(std::string_view operation, const Error& error);
// For a failure that is a plain text and carries no chain.
[[nodiscard]] CommandError command_error(std::string_view operation, std::string_view text);

// {"operation", "message", "retryable"}, in this order.
[[nodiscard]] shell::Json to_json(const CommandError& error);

}  // namespace tessarin::desktop::state
