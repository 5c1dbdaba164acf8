#pragma once

#include <compare>
#include <filesystem>

namespace tessarin::paths {

// Paths compared component by component, never as whole texts: /a/b, /a/b/, /a//b and
// /a/./b are the same path (a "." inside a path is dropped, ".." stays a component), and
// each component is compared as bytes, so /a/b sorts before /a-b.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
[[nodiscard]] std::strong_ordering compare_paths(const std::filesystem::path& a,
                                                 const std::filesystem::path& b);

}  // namespace tessarin::paths
