#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shell/page_server.hpp"

namespace tessarin::desktop {
namespace {

namespace server = shell::page_server;

const std::map<std::string, server::PageFile, std::less<>> kFiles = {
    {"/index.html", {"text/html", "<!doctype html>"}},
    {"/assets/app.js", {"text/javascript", "export {}"}},
    {"/assets/app.css", {"text/css; charset=utf-8", ":root {}"}},
};

std::optional<server::PageFile> find(std::string_view path) {
  const auto found = kFiles.find(path);
  if (found == kFiles.end()) return std::nullopt;
  return found->second;
}

bool has_header(const server::Response& response, const std::string& name,
                const std::string& value) {
  return std::ranges::find(response.headers, std::pair(name, value)) != response.headers.end();
}

TEST(PageServer, ServesFilesAndAnswersEveryRequestWithThePolicyAndTheContentType) {
  const struct {
    std::string path;
    int status;
    std::string mime_type;
    std::string body;
  } cases[] = {
      {"/", 200, "text/html", "<!doctype html>"},
      {"", 200, "text/html", "<!doctype html>"},
      {"/index.html", 200, "text/html", "<!doctype html>"},
      {"/assets/app.js", 200, "text/javascript", "export {}"},
      {"/assets/app.css", 200, "text/css; charset=utf-8", ":root {}"},
      {"/assets/missing.js", 404, "text/plain", "Not found\n"},
      {"/../index.html", 404, "text/plain", "Not found\n"},
      {"//index.html", 404, "text/plain", "Not found\n"},
  };
  for (const auto& c : cases) {
    const server::Response response = server::respond(find, c.path, "default-src 'self'");
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.mime_type, c.mime_type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    EXPECT_TRUE(has_header(response, "Content-Security-Policy", "default-src 'self'")) << c.path;
    // Without it, WebKit refuses style sheets sent with nosniff.
    EXPECT_TRUE(has_header(response, "Content-Type", c.mime_type)) << c.path;
  }
}

TEST(PageServer, OnlyThePagesOwnOriginCounts) {
  const std::pair<std::string, bool> cases[] = {
      {"tessarin://app/index.html", true},
      {"tessarin://app/", true},
      {"tessarin://app", true},
      {"tessarin://app/assets/x.js?v=1#top", true},
      {"tessarin://app.evil/index.html", false},
      {"tessarin://app@evil/index.html", false},
      {"tessarin://app:80/index.html", false},
      {"tessarin://other/index.html", false},
      {"https://app/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, inside] : cases) {
    EXPECT_EQ(server::is_page_uri(server::kOrigin, uri), inside) << uri;
  }
  EXPECT_EQ(server::page_url(server::kOrigin, "index.html"), "tessarin://app/index.html");
}

TEST(PageServer, ADevelopmentBuildLoadsThePageFromTheDevelopmentServerAndStaysThere) {
  const std::string_view origin = server::page_origin(true);
  EXPECT_EQ(origin, "http://127.0.0.1:1420");
  EXPECT_EQ(server::page_origin(false), "tessarin://app");
  EXPECT_EQ(server::page_url(origin, "index.html"), "http://127.0.0.1:1420/index.html");
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:1420/index.html", true},
      {"http://127.0.0.1:1420/src/main.tsx?t=1", true},
      {"http://127.0.0.1:1420", true},
      {"http://127.0.0.1:14200/index.html", false},
      {"http://127.0.0.1:1420.evil/index.html", false},
      {"http://127.0.0.1:1420@evil/index.html", false},
      {"https://127.0.0.1:1420/index.html", false},
      {"http://localhost:1420/index.html", false},
      {"tessarin://app/index.html", false},
  };
  for (const auto& [uri, inside] : cases)
    EXPECT_EQ(server::is_page_uri(origin, uri), inside) << uri;
}

TEST(PageServer, TheDevelopmentPolicyAddsConnectionsToTheDevelopmentServerAndNothingElse) {
  const struct {
    std::string policy;
    std::string development;
  } cases[] = {
      {"default-src 'self'; img-src 'self' data:; connect-src 'none'",
       "default-src 'self'; img-src 'self' data:; "
       "connect-src http://127.0.0.1:1420 ws://127.0.0.1:1420"},
      {"default-src 'self'; connect-src https://api.workos.com; font-src 'self'",
       "default-src 'self'; connect-src https://api.workos.com http://127.0.0.1:1420 "
       "ws://127.0.0.1:1420; font-src 'self'"},
      {"default-src 'self'",
       "default-src 'self'; connect-src http://127.0.0.1:1420 ws://127.0.0.1:1420"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::development_policy(c.policy, "http://127.0.0.1:1420"), c.development)
        << c.policy;
  }
}

}  // namespace
}  // namespace tessarin::desktop
