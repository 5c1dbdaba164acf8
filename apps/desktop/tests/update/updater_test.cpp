/*
 * Tests the HTTP updater against a local fake server. check() reads the JSON manifest and offers a
 * release only when it is strictly newer than the running 0.14.0 and has a package for this
 * platform; download() returns the package only when its minisign signature verifies and the
 * signed comment names the offered version and platform. Further tests cover the package size cap,
 * when updater_settings allows self-update at all, and refusal of a key setting that does not
 * parse. settings_for points the updater at the fake server and lets its plain-http loopback
 * address through.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "support/base64.hpp"
#include "support/fake_http_server.hpp"
#include "update/fixtures.hpp"
#include "update/updater.hpp"

namespace tessarin::desktop::update {
namespace {

namespace fixtures = test::update_fixtures;
using test::FakeHttpServer;
using test::ScriptedReply;

constexpr const char* kManifestPath = "/tessarin/updates/latest.json";

// The fake update server speaks plain HTTP on 127.0.0.1; the product allows https only.
Result<void> https_or_loopback(std::string_view url) {
  // Only a loopback address with a port passes unchecked; anything else, such as a package address
  // in the manifest, still goes through require_https.
  if (url.starts_with("http://127.0.0.1:")) return {};
  return require_https(url);
}

UpdaterSettings settings_for(const FakeHttpServer& server) {
  UpdaterSettings settings;
  settings.endpoint = server.url(kManifestPath);
  settings.public_key = test::base64(fixtures::read("key.pub"));
  settings.platform = "linux-x86_64";
  settings.running_version = "0.14.0";
  settings.check_address = https_or_loopback;
  return settings;
}

std::unique_ptr<Updater> updater_for(const UpdaterSettings& settings) {
  auto updater = make_http_updater(settings);
  EXPECT_TRUE(updater.has_value()) << updater.error().chain();
  return std::move(*updater);
}

// The default signature is only base64 text; check() never has to verify it in these cases, as
// signatures are checked on download.
std::string manifest(std::string_view version, std::string_view platform, std::string_view url,
                     std::string_view signature = "c2lnbmF0dXJl") {
  return fmt::format(
      R"({{"version": "{}", "notes": "n", "platforms": {{"{}": {{"url": "{}", "signature": "{}"}}}}}})",
      version, platform, url, signature);
}

TEST(Updater, TheManifestOffersOnlyAStrictlyNewerVersionForThisPlatform) {
  FakeHttpServer server;
  const std::string package_url = server.url("/package.zip");
  struct Case {
    const char* what;
    ScriptedReply reply;
    Result<std::optional<std::string>> offered;
  };
  const auto fails = [](std::string message) {
    return Result<std::optional<std::string>>(Error::other(message));
  };
  const std::optional<std::string> none;
  // Pre-releases rank below their release: 0.14.0-rc.1 is older than the running 0.14.0 and is not
  // offered, while 0.15.0-beta.1 is newer and is. A 204 reply means no offer; a 503 is an error.
  const Case cases[] = {
      {"newer", {200, {}, manifest("0.15.0", "linux-x86_64", package_url)}, "0.15.0"},
      {"equal", {200, {}, manifest("0.14.0", "linux-x86_64", package_url)}, none},
      {"older", {200, {}, manifest("0.13.9", "linux-x86_64", package_url)}, none},
      {"pre-release of the running version",
       {200, {}, manifest("0.14.0-rc.1", "linux-x86_64", package_url)},
       none},
      {"pre-release of a newer version",
       {200, {}, manifest("0.15.0-beta.1", "linux-x86_64", package_url)},
       "0.15.0-beta.1"},
      {"missing platform",
       {200, {}, manifest("0.15.0", "linux-aarch64", package_url)},
       fails("The update manifest offers version 0.15.0 but no package for linux-x86_64.")},
      {"manifest as an array",
       {200, {}, R"(["0.15.0",{}])"},
       fails("The update manifest is not valid.: invalid type: sequence, expected struct Manifest")},
      {"http: package address",
       {200, {}, manifest("0.15.0", "linux-x86_64", "http://updates.example/p.zip")},
       fails("The update address \"http://updates.example/p.zip\" is not an https:// address.")},
      {"no content", {204, {}, ""}, none},
      {"server error",
       {503, {}, "busy"},
       fails("The update server answered 503 Service Unavailable.")},
  };
  // One updater serves every case; only the scripted manifest reply changes.
  const std::unique_ptr<Updater> updater = updater_for(settings_for(server));
  for (const Case& c : cases) {
    server.script(kManifestPath, c.reply);
    const auto release = updater->check({});
    // A failure must match the expected error chain exactly; a success must match the offered
    // version, or nullopt when nothing is offered.
    ASSERT_EQ(release.has_value(), c.offered.has_value()) << c.what;
    if (!release) {
      EXPECT_EQ(release.error().chain(), c.offered.error().chain()) << c.what;
      continue;
    }
    // check() yields an optional Release, reduced here to its version for comparison.
    EXPECT_EQ(release->has_value() ? std::optional((*release)->version) : std::nullopt, *c.offered)
        << c.what;
  }
}

TEST(Updater, ThePackageIsFetchedOverHttpsOnly) {
  UpdaterSettings settings;
  // check_address is left at its default here, which refuses the http endpoint itself.
  settings.endpoint = "http://updates.example/tessarin/updates/latest.json";
  settings.public_key = test::base64(fixtures::read("key.pub"));
  const auto release = updater_for(settings)->check({});
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().chain(),
            "The update address \"http://updates.example/tessarin/updates/latest.json\" is not an "
            "https:// address.");
}

// The release as the manifest offers it, signed by `signature_fixture`.
Release offered(const FakeHttpServer& server, std::string version, const char* signature_fixture) {
  // Built directly, as check() would yield it, with the signature fixture base64-encoded as the
  // manifest carries it.
  return Release{std::move(version), server.url("/package.zip"),
                 test::base64(fixtures::read(signature_fixture))};
}

TEST(Updater, TheDownloadYieldsThePackageOnlyWhenItsSignatureNamesTheOfferedVersion) {
  FakeHttpServer server;
  const std::string package = fixtures::read("package.bin");
  struct Case {
    const char* what;
    Release release;
    std::optional<std::string> failure;
  };
  // A verifying signature is not enough: its trusted comment must also carry version:<offered> and
  // the settings' platform, as the two mismatch messages show.
  const Case cases[] = {
      {"prehashed", offered(server, "0.15.0", "prehashed.minisig"), std::nullopt},
      {"legacy", offered(server, "0.15.0", "legacy.minisig"), std::nullopt},
      // The manifest is not signed: an older signed package offered as a newer version.
      {"another version", offered(server, "0.16.0", "prehashed.minisig"),
       "The signed comment \"timestamp:1765965600 file:package.bin version:0.15.0 "
       "platform:linux-x86_64\" does not name version 0.16.0 for linux-x86_64."},
      {"no version in the comment", offered(server, "0.15.0", "no_version.minisig"),
       "The signed comment \"timestamp:1765965600 file:package.bin platform:linux-x86_64\" does "
       "not name version 0.15.0 for linux-x86_64."},
      {"edited comment", offered(server, "0.15.0", "edited_comment.minisig"),
       "The signature's trusted comment does not verify."},
      {"signature outside the base64 alphabet",
       Release{"0.15.0", server.url("/package.zip"), "\xFF\xFF\xFF\xFF"},
       "The manifest's signature is not base64 text."},
  };
  const std::unique_ptr<Updater> updater = updater_for(settings_for(server));
  for (const Case& c : cases) {
    // Scripted anew for each case so every download gets the same package bytes.
    server.script("/package.zip", ScriptedReply{200, {}, package});
    const auto downloaded = updater->download(c.release, {});
    if (!c.failure) {
      ASSERT_TRUE(downloaded.has_value()) << c.what << ": " << downloaded.error().chain();
      EXPECT_EQ(*downloaded, package) << c.what;
    } else {
      ASSERT_FALSE(downloaded.has_value()) << c.what;
      EXPECT_EQ(downloaded.error().chain(), *c.failure) << c.what;
    }
  }
}

TEST(Updater, APackageOverTheSizeCapIsRefused) {
  FakeHttpServer server;
  const std::string package = fixtures::read("package.bin");
  server.script("/package.zip", ScriptedReply{200, {}, package});
  UpdaterSettings settings = settings_for(server);
  // One byte under the package's size, so the reply is refused and the message names that cap.
  settings.max_package_bytes = package.size() - 1;

  const auto downloaded =
      updater_for(settings)->download(offered(server, "0.15.0", "prehashed.minisig"), {});

  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error().chain(),
            fmt::format("The HTTP reply is longer than {} bytes.", package.size() - 1));
}

TEST(Updater, OnlyAPerUserInstallOfABuildWithHostAndKeyUpdatesItself) {
  const std::optional<std::filesystem::path> root("/home/u/.local/share/tessarin-desktop");
  const std::string not_configured = "Self-update is not configured in this build.";
  struct Case {
    const char* host;
    const char* key;
    std::optional<std::filesystem::path> root;
    std::optional<std::string> reason;
  };
  // An empty host or an empty key means no self-update in this build; a missing root means the app
  // does not run from a per-user install.
  const Case cases[] = {
      {"", "a2V5", root, not_configured},
      {"updates.example.com", "", root, not_configured},
      {"updates.example.com", "a2V5", std::nullopt,
       "tessarin desktop does not update itself: it does not run from a per-user install."},
      {"updates.example.com", "a2V5", root, std::nullopt},
  };
  for (const Case& c : cases) {
    // updater_settings returns a variant holding either a reason string or the settings.
    const auto settings = updater_settings(c.host, c.key, c.root);
    if (c.reason) {
      EXPECT_EQ(std::get<std::string>(settings), *c.reason) << c.host << " " << c.key;
      continue;
    }
    const auto& made = std::get<UpdaterSettings>(settings);
    EXPECT_EQ(made.endpoint, "https://updates.example.com/tessarin/updates/latest.json");
    EXPECT_EQ(made.install_root, *root);
    EXPECT_TRUE(made.platform.starts_with("linux-"));
  }
}

TEST(Updater, AKeySettingThatIsNotAKeyLeavesNoUpdater) {
  UpdaterSettings settings;
  settings.public_key = "not a key";
  // The key is parsed when the updater is made, so a bad setting fails here, before any check.
  const auto updater = make_http_updater(settings);
  ASSERT_FALSE(updater.has_value());
  EXPECT_EQ(updater.error().chain(),
            "The update public key is not the base64 text of a minisign public key.");
}

}  // namespace
}  // namespace tessarin::desktop::update
