#pragma once

#include <string_view>

#include "json.hpp"

// The tool's own log records.
namespace tessarin::cli::log {

enum class Level { error, warn, info };

// One record: a message and its fields. Never fails.
void write(Level level, std::string_view message,
           const json::Value& fields = json::Value::object());

}  // namespace tessarin::cli::log
