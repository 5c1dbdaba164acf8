#pragma once

#include <string_view>

#include "json.hpp"

// The tool's own log records: its process's client log (`daemon.jsonl` or `mcp.jsonl` in the
// log directory) and, unless the application started the daemon detached, standard error.
namespace tessarin::cli::log {

enum class Process { daemon, mcp };
enum class Level { error, warn, info };

// Sets the log up; called first thing in the process. Never fails: without a log directory
// the records go to standard error alone.
void start(Process process);

// One record: a message and its fields, named in camelCase. Never fails.
void write(Level level, std::string_view message,
           const json::Value& fields = json::Value::object());

}  // namespace tessarin::cli::log
