#include "paths/components.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tessarin::paths {
namespace {

// Declared in the order in which kinds of component sort.
enum class Kind { root, current, parent, normal };

struct Component {
  Kind kind;
  std::string_view name;  // bytes of a normal component, empty otherwise

  auto operator<=>(const Component&) const = default;
};

std::vector<Component> components(std::string_view path) {
  std::vector<Component> parts;
  if (path.starts_with('/')) parts.push_back({Kind::root, {}});
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name == ".") {
      // Only a leading "." of a relative path counts: "./a" differs from "a".
      if (start == 0) parts.push_back({Kind::current, {}});
    } else if (name == "..") {
      parts.push_back({Kind::parent, {}});
    } else if (!name.empty()) {
      parts.push_back({Kind::normal, name});
    }
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_paths(a, b) == 0;
}

std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::vector<Component> left = components(a.native());
  const std::vector<Component> right = components(b.native());
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                right.end());
}

}  // namespace tessarin::paths
