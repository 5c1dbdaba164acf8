/*
 * Checks the log filter. Each case sets the variable named by kFilterVariable, builds a Filter
 * with from_env and asks max_level for one target, where nullopt means the target is off. A
 * default applies when the variable is unset or unusable. The other tests check enabled and the
 * messages parse gives for bad input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diagnostics/filter.hpp"
#include "support/env_guard.hpp"

namespace tessarin::diagnostics {
namespace {

// One row holds the variable's value (nullopt leaves it unset), the target asked about, and the
// level expected for it.
struct Case {
  std::optional<std::string> variable;
  std::string target;
  std::optional<Level> expected;
};

TEST(Filter, LevelPerTargetFromTheVariableOrTheDefault) {
  // The default names tessarin, tessarin_desktop_lib and convex separately. tessarinx gets nothing
  // because a prefix must end where a :: component ends.
  const Case cases[] = {
      // the default
      {std::nullopt, "tessarin", Level::Info},
      {std::nullopt, "tessarin::net", Level::Info},
      {std::nullopt, "tessarin_desktop_lib::commands", Level::Info},
      {std::nullopt, "convex", Level::Warn},
      {std::nullopt, "convex::sync", Level::Warn},
      {std::nullopt, "tessarinx", std::nullopt},
      {std::nullopt, "other", std::nullopt},
      // a prefix only covers whole components
      {"tessarin=debug", "tessarin_desktop_lib", std::nullopt},
      // the variable replaces the default
      {"tessarin::net=trace", "tessarin::net::http", Level::Trace},
      {"tessarin::net=trace", "tessarin::app", std::nullopt},
      // most specific prefix wins, whatever the order
      {"tessarin::net=off,tessarin=debug", "tessarin::net", std::nullopt},
      {"tessarin=debug,tessarin::net=error", "tessarin::net", Level::Error},
      {"tessarin=debug,tessarin::net=error", "tessarin::app", Level::Debug},
      // a bare level covers what no directive names; letter case and blanks do not matter
      {" WARN , tessarin = Info ,", "other", Level::Warn},
      {" WARN , tessarin = Info ,", "tessarin::auth", Level::Info},
      // a later directive for the same target replaces the earlier
      {"tessarin=error,tessarin=trace", "tessarin", Level::Trace},
      // unusable variables fall back to the default
      {"", "tessarin", Level::Info},
      {"tessarin=loud", "tessarin", Level::Info},
      {"tessarin=loud", "convex", Level::Warn},
      {"=debug", "tessarin", Level::Info},
      {"tessa rin=debug", "tessarin", Level::Info},
      {"tessarin::=debug", "tessarin", Level::Info},
      {"verbose", "tessarin", Level::Info},
      {"tessarin=debug\xFF", "tessarin", Level::Info},
  };
  for (const Case& c : cases) {
    const test::EnvGuard variable(std::string(kFilterVariable), c.variable);
    // One bad directive makes from_env drop the whole variable rather than keep its valid parts.
    // For example, with tessarin=loud the target convex still gets the default Warn.
    EXPECT_EQ(Filter::from_env().max_level(c.target), c.expected)
        << c.variable.value_or("(unset)") << " for " << c.target;
  }
}

TEST(Filter, EnabledUpToTheTargetsLevel) {
  const Result<Filter> filter = Filter::parse("tessarin=info");
  ASSERT_TRUE(filter.has_value());
  EXPECT_TRUE(filter->enabled(Level::Error, "tessarin::app"));
  EXPECT_TRUE(filter->enabled(Level::Info, "tessarin::app"));
  EXPECT_FALSE(filter->enabled(Level::Debug, "tessarin::app"));
  // convex has no directive here and there is no bare level, so even Error is off for it.
  EXPECT_FALSE(filter->enabled(Level::Error, "convex"));
}

TEST(Filter, ParseNamesWhatIsWrong) {
  const std::pair<std::string, std::string> cases[] = {
      {"tessarin=loud", "\"loud\" is not a log level."},
      {"a::=info", "\"a::\" is not a log target."},
  };
  for (const auto& [text, message] : cases) {
    const Result<Filter> parsed = Filter::parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

}  // namespace
}  // namespace tessarin::diagnostics
