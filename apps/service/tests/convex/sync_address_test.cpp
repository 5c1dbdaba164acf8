/*
 * Tests sync_url, which turns a deployment address into the WebSocket sync URL. It keeps host and
 * port, replaces any path with /api/sync, maps https or wss to wss and http or ws to ws. It
 * refuses unknown schemes, a missing host, text that is not a URL, and unencrypted addresses whose
 * host is not loopback. The outcome helper folds success and error into one string, so each table
 * compares a single value.
 */
#include <gtest/gtest.h>

#include <string>

#include "convex/sync_address.hpp"

namespace tessarin::convex {
namespace {

std::string outcome(std::string_view address) {
  const Result<std::string> url = sync_url(address);
  return url ? *url : url.error().chain();
}

// Builds the expected refusal for an unencrypted remote address, which lists the loopback hosts
// that are allowed.
std::string refused_in_clear(std::string_view address) {
  return "The deployment address \"" + std::string(address) +
         "\" is not encrypted: the access token would travel in the clear. Use https; http is "
         "allowed only for a loopback host (127.0.0.0/8, ::1 or localhost).";
}

TEST(SyncUrl, KeepsHostAndPortAndSetsSchemeAndPath) {
  // The scheme is matched regardless of case, and so is localhost: "LocalHost" passes and is kept
  // as written. Any 127.x.x.x address counts as loopback.
  const std::pair<std::string, std::string> cases[] = {
      {"https://happy-otter-123.convex.cloud", "wss://happy-otter-123.convex.cloud/api/sync"},
      {"https://example.com:8443/", "wss://example.com:8443/api/sync"},
      {"wss://example.com/some/path", "wss://example.com/api/sync"},
      {"HTTPS://example.com", "wss://example.com/api/sync"},
      // loopback hosts may go without encryption
      {"http://127.0.0.1:3210", "ws://127.0.0.1:3210/api/sync"},
      {"http://127.45.6.7", "ws://127.45.6.7/api/sync"},
      {"ws://localhost:8080/", "ws://localhost:8080/api/sync"},
      {"http://LocalHost:1", "ws://LocalHost:1/api/sync"},
      {"http://[::1]:3210", "ws://[::1]:3210/api/sync"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(outcome(address), url) << address;
}

TEST(SyncUrl, RefusesOtherSchemesAndUnencryptedRemoteHosts) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://example.com", "Unknown scheme ftp. Expected http or https."},
      {"file:///tmp/socket", "Unknown scheme file. Expected http or https."},
      {"https:///api", "The deployment address \"https:///api\" has no host."},
      {"https:example.com", "The deployment address \"https:example.com\" has no host."},
      {"http://example.com", refused_in_clear("http://example.com")},
      {"ws://10.0.0.1:3210", refused_in_clear("ws://10.0.0.1:3210")},
      {"http://128.0.0.1", refused_in_clear("http://128.0.0.1")},
      {"http://[::2]", refused_in_clear("http://[::2]")},
      {"http://localhost.example.com", refused_in_clear("http://localhost.example.com")},
  };
  for (const auto& [address, message] : cases) EXPECT_EQ(outcome(address), message) << address;
}

TEST(SyncUrl, RefusesWhatIsNotAUrl) {
  // An empty text, a bare host without a scheme and a host containing a space are all refused as
  // not a URL, before any scheme check.
  for (const std::string_view address : {"", "example.com", "https://exa mple.com"})
    EXPECT_EQ(outcome(address), "Invalid deployment address \"" + std::string(address) +
                                    "\": it is not a URL such as https://example.convex.cloud.");
}

}  // namespace
}  // namespace tessarin::convex
