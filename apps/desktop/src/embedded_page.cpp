/*
 * Serves the compiled-in page by looking up the asset at a path and wrapping its type and bytes.
 */
#include "embedded_page.hpp"

#include "page_assets.hpp"

namespace tessarin::desktop::embedded_page {

std::optional<shell::page_server::PageFile> find(std::string_view path) {
  const page_assets::Asset* asset = page_assets::find(path);
  // An unknown path yields no file.
  if (asset == nullptr) return std::nullopt;
  return shell::page_server::PageFile{asset->mime_type, asset->bytes};
}

}  // namespace tessarin::desktop::embedded_page
