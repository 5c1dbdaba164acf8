#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessarin::diagnostics {

// Most severe first: a filter that lets a level through lets every level before it through.
enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level);

}  // namespace tessarin::diagnostics
