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
  for (const auto& [uri, inside] : cases) EXPECT_EQ(server::is_page_uri(uri), inside) << uri;
  EXPECT_EQ(server::page_url("index.html"), "tessarin://app/index.html");
}

}  // namespace
}  // namespace tessarin::desktop
