/*
 * Each level maps to its upper-case name; a value outside the enum falls through the switch and is
 * named TRACE.
 */
#include "diagnostics/level.hpp"

namespace tessarin::diagnostics {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

}  // namespace tessarin::diagnostics
