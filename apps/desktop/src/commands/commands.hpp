#pragma once

#include <memory>
#include <span>

#include "commands/dispatch.hpp"
#include "commands/supplied.hpp"

// The dashboard's 24 commands and the invoke handler that serves them.
namespace tessarin::desktop::commands {

// Every command, in the order the handler registers them.
[[nodiscard]] std::span<const Command> table();

// The handler for the shell; `supplied` is filled by the setup step.
[[nodiscard]] shell::InvokeHandler invoke_handler(std::shared_ptr<const Supplied> supplied);

}  // namespace tessarin::desktop::commands
