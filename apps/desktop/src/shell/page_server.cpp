#include "shell/page_server.hpp"

#include <fmt/format.h>

namespace tessarin::desktop::shell::page_server {
namespace {

constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kNotFound = "Not found\n";

}  // namespace

Response respond(const PageLookup& lookup, std::string_view uri_path,
                 std::string_view content_security_policy) {
  const std::string_view path = uri_path.empty() || uri_path == "/" ? kIndex : uri_path;

  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", std::string(content_security_policy)},
      {"X-Content-Type-Options", "nosniff"},
  };
  const std::optional<PageFile> file = lookup ? lookup(path) : std::nullopt;
  if (!file) return Response{404, "text/plain", kNotFound, std::move(headers)};
  return Response{200, file->mime_type, file->bytes, std::move(headers)};
}

std::string page_url(std::string_view page) {
  return fmt::format("{}/{}", kOrigin, page);
}

bool is_page_uri(std::string_view uri) {
  // The slash right after the host keeps "tessarin://app.evil" and "tessarin://app@evil" out.
  return uri == kOrigin ||
         (uri.starts_with(kOrigin) && uri.substr(kOrigin.size()).starts_with('/'));
}

}  // namespace tessarin::desktop::shell::page_server
