#include "client_log/literal_finder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tessarin::client_log::literal_finder {
namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(LiteralFinder, FindsALiteralAtEveryPositionAcrossBlocks) {
  const std::array<std::string_view, 3> literals = {"gh", "xox", "?"};
  const LiteralFinder finder(literals, false);
  for (std::size_t at = 0; at + 3 <= 40; ++at) {
    std::string text(40, '.');
    text.replace(at, 3, "xox");
    EXPECT_EQ(finder.find(text, 0), at) << at;
    EXPECT_EQ(finder.find(text, at + 1), npos) << at;
  }
  EXPECT_EQ(finder.find(std::string(39, '.') + "?", 0), 39u);
  EXPECT_EQ(finder.find(std::string(39, '.') + "g", 0), npos);
  EXPECT_EQ(finder.find("", 0), npos);
}

TEST(LiteralFinder, FoldsAsciiCaseOnly) {
  const std::array<std::string_view, 2> literals = {"token", "[x"};
  const LiteralFinder finder(literals, true);
  EXPECT_EQ(finder.find("a ToKeN", 0), 2u);
  EXPECT_EQ(finder.find("[X", 0), 0u);
  EXPECT_EQ(finder.find("{x to\u212Aen", 0), npos);
}

}  // namespace
}  // namespace tessarin::client_log::literal_finder
