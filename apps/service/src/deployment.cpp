/*
 * Reads deployment settings from environment variables, falling back to defaults compiled into the
 * build.
 */
#include "deployment.hpp"

#include <cstdlib>

#include "build_settings.hpp"
#include "text.hpp"

namespace tessarin::deployment {
namespace {

// An empty build default counts as not configured, so the result is nothing rather than an empty
// string.
std::optional<std::string> override_or_default(const char* name, std::string_view fallback) {
  if (auto value = runtime_override(name)) return value;
  if (fallback.empty()) return std::nullopt;
  return std::string(fallback);
}

}  // namespace

std::optional<std::string> runtime_override(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
  std::string_view value = trim_whitespace(raw);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> convex_url() {
  return override_or_default("TESSARIN_CONVEX_URL", build_settings::kDefaultConvexUrl);
}

std::optional<std::string> workos_client_id() {
  return override_or_default("TESSARIN_WORKOS_CLIENT_ID", build_settings::kDefaultWorkosClientId);
}

}  // namespace tessarin::deployment
