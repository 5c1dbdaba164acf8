#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarin::deployment {

// The environment variable's value, trimmed of white space and of every trailing "/";
// nothing when it is unset, not UTF-8 or then empty.
[[nodiscard]] std::optional<std::string> runtime_override(const char* name);

// The override or else the build's default; nothing when neither is configured.
[[nodiscard]] std::optional<std::string> convex_url();
[[nodiscard]] std::optional<std::string> workos_client_id();

}  // namespace tessarin::deployment
