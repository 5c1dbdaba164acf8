/*
 * Checks validate_workspace_id. It gives the id with surrounding white space trimmed, Unicode
 * spaces included. It refuses an empty id or one with white space inside, quoting the trimmed id
 * in its message.
 */
#include "account/workspace_id.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace tessarin::account {
namespace {

TEST(ValidateWorkspaceId, GivesTheIdWithoutTheWhiteSpaceAroundIt) {
  struct Case {
    std::string_view id;
    std::string_view trimmed;
  };
  for (const Case& c : {Case{"w1", "w1"}, Case{" \tw1\n ", "w1"},
                        Case{"\u00a0\u3000w1\u2028", "w1"}}) {
    const Result<std::string_view> result = validate_workspace_id(c.id);
    ASSERT_TRUE(result) << c.id << ": " << result.error().chain();
    EXPECT_EQ(*result, c.trimmed);
  }
}

TEST(ValidateWorkspaceId, RefusesAnEmptyIdOrWhiteSpaceInside) {
  struct Case {
    std::string_view id;
    std::string_view message;
  };
  const Case cases[] = {
      {"", R"(Workspace id "" is not valid.)"},
      {" \n\t ", R"(Workspace id "" is not valid.)"},
      {" w 1 ", R"(Workspace id "w 1" is not valid.)"},
      {"w\u00a01", "Workspace id \"w\u00a01\" is not valid."},
      {"w\n1", R"(Workspace id "w\n1" is not valid.)"},
      {R"(a"b\ c)", R"(Workspace id "a\"b\\ c" is not valid.)"},
  };
  for (const Case& c : cases) {
    const Result<std::string_view> result = validate_workspace_id(c.id);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error().chain(), c.message);
  }
}

}  // namespace
}  // namespace tessarin::account
