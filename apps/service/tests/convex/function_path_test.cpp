/*
 * Tests parse_function_path and query_key. Parsing turns a "module:function" text into a
 * FunctionPath whose canonical form adds ".js" when the file name has no extension and the
 * function "default" when none is given. It refuses an empty module and a function name that is
 * not an identifier. query_key must give equal keys for paths with the same canonical form and
 * equal arguments, and different keys otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "convex/function_path.hpp"

namespace tessarin::convex {
namespace {

// The canonical form, or the error.
std::string canonical(std::string_view text) {
  // The helper returns the error chain in place of the canonical form, so one string comparison
  // checks successes and refusals alike.
  const Result<FunctionPath> path = parse_function_path(text);
  if (!path) return path.error().chain();
  // udf_path keeps the caller's text unchanged: for "users" it stays "users" while canonical
  // becomes "users.js:default".
  EXPECT_EQ(path->udf_path, text);
  return path->canonical;
}

TEST(FunctionPath, CanonicalFormFillsTheExtensionAndTheDefaultFunction) {
  // The last colon splits module from function, so in "a:b:_private_2" the module is "a:b", and
  // that is what gets the extension.
  const std::pair<std::string, std::string> cases[] = {
      {"users:me", "users.js:me"},
      {"teams/management:token", "teams/management.js:token"},
      {"users", "users.js:default"},
      {"users.ts:me", "users.ts:me"},
      {"lib/users.js", "lib/users.js:default"},
      // only the file name's extension counts
      {"v1.2/users:me", "v1.2/users.js:me"},
      {"a:b:_private_2", "a:b.js:_private_2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical(text), expected) << text;
}

TEST(FunctionPath, RefusesAnEmptyModuleOrAFunctionNameThatIsNoIdentifier) {
  // Per these cases a function name must be an ASCII identifier. An empty name after a trailing
  // colon, a leading digit, a hyphen and a non-ASCII letter are all refused.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(Invalid function path "": the module path is empty.)"},
      {":me", R"(Invalid function path ":me": the module path is empty.)"},
      {"users:", R"(Invalid function path "users:": "" is not a valid function name.)"},
      {"users:1st", R"(Invalid function path "users:1st": "1st" is not a valid function name.)"},
      {"users:me-too",
       R"(Invalid function path "users:me-too": "me-too" is not a valid function name.)"},
      {"users:m\xC3\xA9",
       R"(Invalid function path "users:mé": "mé" is not a valid function name.)"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(canonical(text), message) << text;
}

TEST(QueryKey, SameForTheSameFunctionAndArguments) {
  // The parse result is dereferenced without a check, so every path given to this lambda must
  // parse.
  const auto key = [](std::string_view path, BackendValue::Object args) {
    return query_key(*parse_function_path(path), args);
  };
  const BackendValue::Object args{{"id", "w1"}, {"limit", 10.0}};
  // Keys follow the canonical path, so "users:me" and "users.js:me" share a key, as do "users" and
  // "users:default".
  EXPECT_EQ(key("users:me", args), key("users.js:me", args));
  EXPECT_EQ(key("users", {}), key("users:default", {}));
  // Dropping one argument, or naming another function, changes the key.
  EXPECT_NE(key("users:me", args), key("users:me", {{"id", "w1"}}));
  EXPECT_NE(key("users:me", args), key("users:other", args));
  // an integer and a float of the same size are different arguments
  EXPECT_NE(key("users:me", {{"limit", std::int64_t{10}}}), key("users:me", {{"limit", 10.0}}));
}

}  // namespace
}  // namespace tessarin::convex
