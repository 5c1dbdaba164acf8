#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "shell/invoke.hpp"

// The machinery under the dashboard's commands: a table of commands, each with where it
// runs and its span, and the one invoke handler that serves them.
namespace tessarin::desktop::commands {

using shell::Json;

struct Supplied;

// A command's work once its arguments are read: the result as JSON (null when it has none)
// or the failure that rejects the call. `retryable`, asked once the failure has been logged,
// says whether the page may simply call again; without it the answer is no.
struct Body {
  Body(std::function<Result<Json>()> run, std::function<bool()> retryable = {})
      : run(std::move(run)), retryable(std::move(retryable)) {}

  std::function<Result<Json>()> run;
  std::function<bool()> retryable;
};

// Reads the page's arguments and the values the handler supplies, and gives the body. A
// failure is the shell's refusal: no command code has run.
using Prepare = Result<Body> (*)(const Supplied& supplied, const Json& arguments);

enum class Runs {
  Handler,  // to completion on the IPC thread, before the handler returns
  Task,     // on a task of its own, which answers when the body ends
};

inline constexpr std::string_view kCommandsTarget = "tessarin_desktop_lib::commands";
inline constexpr std::string_view kLogsTarget = "tessarin_desktop_lib::logs";
inline constexpr std::string_view kNoSpan = {};

struct Command {
  std::string_view name;
  Runs runs;
  // The target of the INFO span named after the command, with a fresh `trace`; empty for a
  // command without a span.
  std::string_view span_target;
  Prepare prepare;
};

// Serves the calls whose name is exactly one of `table`'s; the shell refuses the others as
// unknown. `table` must outlive the handler.
[[nodiscard]] shell::InvokeHandler invoke_handler(std::span<const Command> table,
                                                  std::shared_ptr<const Supplied> supplied);

}  // namespace tessarin::desktop::commands
