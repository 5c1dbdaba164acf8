/*
 * Looks up one embedded page file by an exact path match, through a linear search over all().
 */
#include "page_assets.hpp"

#include <algorithm>

namespace tessarin::desktop::page_assets {

const Asset* find(std::string_view path) {
  const auto assets = all();
  // Compares only the path field; no match gives nullptr.
  const auto found = std::ranges::find(assets, path, &Asset::path);
  return found == assets.end() ? nullptr : &*found;
}

}  // namespace tessarin::desktop::page_assets
