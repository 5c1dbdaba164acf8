#include "log.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "clock.hpp"

namespace tessarin::cli::log {
namespace {

constexpr std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
  }
  return "";
}

}  // namespace

// SEAM(client log): records go to standard error until the client log library is part of the
// build; the application captures the daemon's standard error in `daemon.stderr.log`.
void write(Level level, std::string_view message, const json::Value& fields) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const std::string fields_text = fields.empty() ? "" : " " + json::to_compact(fields);
  fmt::print(stderr, "{:.0f} {} {}{}\n", clock::now_millis(), level_name(level), message,
             fields_text);
  std::fflush(stderr);
}

}  // namespace tessarin::cli::log
