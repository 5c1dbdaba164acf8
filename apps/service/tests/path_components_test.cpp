#include <gtest/gtest.h>

#include <string>

#include "paths/components.hpp"

namespace tessarin {
namespace {

TEST(PathComponents, SamePath) {
  const std::pair<std::string, std::string> same[] = {
      {"/a/b", "/a/b/"}, {"/a/b", "/a//b"}, {"/a/b", "/a/./b"}, {"/a/b", "//a/b/."},
      {"a/b", "a/./b/"}, {"./a", ".//a"},   {"/", "/."},
  };
  for (const auto& [a, b] : same) EXPECT_TRUE(paths::same_path(a, b)) << a << " " << b;

  const std::pair<std::string, std::string> different[] = {
      {"/a/b", "/a/c"}, {"/a/../b", "/b"}, {"./a", "a"}, {"/a", "a"}, {"/a/b", "/a/b/c"},
  };
  for (const auto& [a, b] : different) EXPECT_FALSE(paths::same_path(a, b)) << a << " " << b;
}

TEST(PathComponents, OrderComparesComponentsNotText) {
  const std::pair<std::string, std::string> ascending[] = {
      {"/a/b", "/a-b"},         // the component a is a prefix of a-b
      {"/a", "/a/b"},           // a path before the paths below it
      {"/z", "a"},              // absolute before relative
      {"/x/..", "/x/-"},        // ".." before any name
      {"/x/a", "/x/\xC3\xA9"},  // bytes, unsigned
  };
  for (const auto& [a, b] : ascending) {
    EXPECT_TRUE(paths::compare_paths(a, b) < 0) << a << " " << b;
    EXPECT_TRUE(paths::compare_paths(b, a) > 0) << a << " " << b;
  }
}

}  // namespace
}  // namespace tessarin
