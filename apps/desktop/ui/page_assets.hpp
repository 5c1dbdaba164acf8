#pragma once

#include <span>
#include <string_view>

// The dashboard page's files, compiled into the binary when the page is built.
namespace tessarin::desktop::page_assets {

struct Asset {
  std::string_view path;       // from the page's root: "/index.html", "/assets/index-1a2b.js"
  std::string_view mime_type;  // the Content-Type to serve the file with
  std::string_view bytes;
};

// The file at exactly `path`, or nullptr when the page has none.
[[nodiscard]] const Asset* find(std::string_view path);
// Every file of the page, sorted by path.
[[nodiscard]] std::span<const Asset> all();
// The content-security policy to send with every file of the page, as the header's value.
[[nodiscard]] std::string_view content_security_policy();

}  // namespace tessarin::desktop::page_assets
