#include "shell/page_server.hpp"

#include <fmt/format.h>

namespace tessarin::desktop::shell::page_server {
namespace {

constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kNotFound = "Not found\n";
constexpr std::string_view kNotFoundType = "text/plain";

// With nosniff, WebKit checks a style sheet's or script's type against the Content-Type header
// and refuses it when the header is missing: the response's MIME type alone does not count.
Response answer(int status, const PageFile& file, std::string_view content_security_policy) {
  return Response{status,
                  file.mime_type,
                  file.bytes,
                  {
                      {"Content-Security-Policy", std::string(content_security_policy)},
                      {"Content-Type", std::string(file.mime_type)},
                      {"X-Content-Type-Options", "nosniff"},
                  }};
}

}  // namespace

Response respond(const PageLookup& lookup, std::string_view uri_path,
                 std::string_view content_security_policy) {
  const std::string_view path = uri_path.empty() || uri_path == "/" ? kIndex : uri_path;

  const std::optional<PageFile> file = lookup ? lookup(path) : std::nullopt;
  if (!file) return answer(404, {kNotFoundType, kNotFound}, content_security_policy);
  return answer(200, *file, content_security_policy);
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
