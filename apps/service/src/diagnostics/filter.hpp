#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/level.hpp"
#include "error.hpp"

namespace tessarin::diagnostics {

// The environment variable that overrides the filter.
inline constexpr std::string_view kFilterVariable = "TESSARIN_LOG";
// Our own targets from info on; the backend sync-protocol client (which logs under
// `convex`) only when something goes wrong.
inline constexpr std::string_view kDefaultDirectives =
    "tessarin=info,tessarin_desktop_lib=info,convex=warn";

// Which events and spans pass, by target and level. Directives are comma-separated: a bare
// level ("debug") applies to every target that no other directive names; "target=level"
// applies to the target and everything under it ("tessarin" covers "tessarin::net", not
// "tessarin_desktop_lib"), the most specific target winning. Levels are off, error, warn,
// info, debug and trace, in any letter case. Without a directive for it, a target is off.
class Filter {
 public:
  [[nodiscard]] static Result<Filter> parse(std::string_view directives);
  // From `TESSARIN_LOG` when it is set, not blank and valid; from the default otherwise.
  [[nodiscard]] static Filter from_env();
  [[nodiscard]] static Filter defaults();

  // The most verbose level that passes for the target; nothing when the target is off.
  [[nodiscard]] std::optional<Level> max_level(std::string_view target) const;
  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<Level> level;  // nothing: off
  };

  std::vector<Directive> directives_;  // most specific target first
  std::optional<Level> fallback_;
};

}  // namespace tessarin::diagnostics
