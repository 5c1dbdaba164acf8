#include "shell/page_server.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ranges>
#include <string>
#include <vector>

namespace tessarin::desktop::shell::page_server {
namespace {

constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kNotFound = "Not found\n";
constexpr std::string_view kNotFoundType = "text/plain";
// The policy as one header value, its directives joined by this.
constexpr std::string_view kDirectiveSeparator = "; ";
constexpr std::string_view kConnectSrc = "connect-src";
constexpr std::string_view kConnectNone = "connect-src 'none'";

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

std::string_view page_origin(bool from_development_server) {
  return from_development_server ? kDevelopmentOrigin : kOrigin;
}

std::string page_url(std::string_view origin, std::string_view page) {
  return fmt::format("{}/{}", origin, page);
}

bool is_page_uri(std::string_view origin, std::string_view uri) {
  // The slash right after the host keeps "tessarin://app.evil", "tessarin://app@evil" and
  // another port out.
  return uri == origin || (uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/'));
}

std::string development_policy(std::string_view policy, std::string_view origin) {
  // The server's live-reload socket has the same host and port under ws: (the development
  // origin is plain http).
  const std::string server = fmt::format("{} ws{}", origin, origin.substr(origin.find(':')));
  std::vector<std::string> directives;
  bool connects = false;
  for (const auto part : std::views::split(policy, kDirectiveSeparator)) {
    std::string directive(part.begin(), part.end());
    if (directive.starts_with(kConnectSrc)) {
      connects = true;
      // 'none' stands alone: a source beside it would be ignored.
      directive = directive == kConnectNone ? fmt::format("{} {}", kConnectSrc, server)
                                            : fmt::format("{} {}", directive, server);
    }
    directives.push_back(std::move(directive));
  }
  if (!connects) directives.push_back(fmt::format("{} {}", kConnectSrc, server));
  return fmt::format("{}", fmt::join(directives, kDirectiveSeparator));
}

}  // namespace tessarin::desktop::shell::page_server
