#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Serves the page's files to the web view under the application's own origin.
namespace tessarin::desktop::shell::page_server {

inline constexpr std::string_view kScheme = "tessarin";
inline constexpr std::string_view kOrigin = "tessarin://app";
// Development builds load the page from its development server (`npm run dev`) instead.
inline constexpr std::string_view kDevelopmentOrigin = "http://127.0.0.1:1420";

struct PageFile {
  std::string_view mime_type;
  std::string_view bytes;
};

// Finds a file by its path from the page's root, exactly as requested: "/index.html",
// "/assets/x.js".
using PageLookup = std::function<std::optional<PageFile>(std::string_view path)>;

struct Response {
  int status;
  std::string_view mime_type;
  std::string_view body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a request for `uri_path` ("/" is the index page). Every answer carries the
// content-security policy and its own Content-Type among its headers.
[[nodiscard]] Response respond(const PageLookup& lookup, std::string_view uri_path,
                               std::string_view content_security_policy);

// The origin the window's page comes from.
[[nodiscard]] std::string_view page_origin(bool from_development_server);

// The address the window loads for `page` from `origin`.
[[nodiscard]] std::string page_url(std::string_view origin, std::string_view page);

// Whether `uri` lies within `origin`; the web view goes nowhere else.
[[nodiscard]] bool is_page_uri(std::string_view origin, std::string_view uri);

// The page's policy for a page served from the development server at `origin`: the same
// directives, with connections to that server (its live-reload socket included) and no other
// added.
[[nodiscard]] std::string development_policy(std::string_view policy, std::string_view origin);

}  // namespace tessarin::desktop::shell::page_server
