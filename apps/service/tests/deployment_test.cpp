/*
 * Checks how deployment settings are read from the environment. runtime_override trims blanks,
 * including the non-ASCII blanks in the fourth row, before it trims trailing slashes, and yields
 * nothing when nothing usable is left. convex_url and workos_client_id take that override or else
 * fall back to a build-time default.
 */
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "deployment.hpp"
#include "support/env_guard.hpp"

namespace tessarin {
namespace {

TEST(Deployment, OverrideIsTrimmedOfBlanksThenOfTrailingSlashes) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"  https://x.example//  ", "https://x.example"},
      {"https://x.example/ ", "https://x.example"},   // blank trimmed first, then the slash
      {"https://x.example /", "https://x.example "},  // the uncovered blank stays
      {"\u3000https://x.example\u00A0", "https://x.example"},
      {"/", std::nullopt},
      {" \t ", std::nullopt},
      {"", std::nullopt},
      {"\xFF\xFE", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    test::EnvGuard env("TESSARIN_CONVEX_URL", value);
    EXPECT_EQ(deployment::runtime_override("TESSARIN_CONVEX_URL"), expected)
        << value.value_or("<unset>");
  }
}

TEST(Deployment, SettingsFallBackToTheBuildDefault) {
  test::EnvGuard url("TESSARIN_CONVEX_URL", "https://dev.example/");
  test::EnvGuard client("TESSARIN_WORKOS_CLIENT_ID", "/");
  // The trailing slash is trimmed from the override, and the override is used in place of any
  // build default.
  EXPECT_EQ(deployment::convex_url(), "https://dev.example");
  const std::string fallback = build_settings::kDefaultWorkosClientId;
  // The override for the client id trims to nothing, so the build default applies. An empty
  // default means no client id at all, so the expectation is built from the same rule.
  EXPECT_EQ(deployment::workos_client_id(),
            fallback.empty() ? std::nullopt : std::optional<std::string>(fallback));
}

}  // namespace
}  // namespace tessarin
