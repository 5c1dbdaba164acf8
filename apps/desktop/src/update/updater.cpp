/*
 * Implements the HTTP updater that checks, downloads and installs releases. `updater_settings`
 * turns the compiled-in host and key plus the install root into settings, or into a reason why
 * updating is off. `make_http_updater` parses the key once and builds `HttpUpdater`. `check`
 * fetches the manifest and picks a newer release. `download` fetches that package and accepts it
 * only after its minisign signature verifies and the trusted comment names the release's version
 * and platform. `install` passes the verified bytes to the installer. Each request goes through
 * `fetch`, which checks the address first.
 */
#include "update/updater.hpp"

#include <sys/utsname.h>

#include <vector>

#include <fmt/format.h>

#include "base64.hpp"
#include "build_settings.hpp"
#include "http.hpp"
#include "text.hpp"
#include "update/installer.hpp"
#include "update/minisign.hpp"

namespace tessarin::desktop::update {
namespace {

constexpr std::string_view kEndpointPath = "/tessarin/updates/latest.json";
// The manifest is a few hundred bytes; this bounds a misbehaving server.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

Result<std::string> decode_signature_file(std::string_view text) {
  std::optional<std::string> file = base64::decode(text, base64::Alphabet::standard);
  if (!file) return Error::other("The manifest's signature is not base64 text.");
  return std::move(*file);
}

// The signature covers the package and its trusted comment, not the manifest: the comment
// must name the offered version and platform, so that an older signed package cannot be
// passed off as a newer one or as another machine's.
Result<void> require_named(std::string_view comment, std::string_view version,
                           std::string_view platform) {
  // Matches whole tokens, so "version:0.15.0-rc" does not count for 0.15.0.
  const std::string want_version = fmt::format("version:{}", version);
  const std::string want_platform = fmt::format("platform:{}", platform);
  bool has_version = false;
  bool has_platform = false;
  for (std::string_view rest = comment; !rest.empty();) {
    // Splits on spaces and tabs; runs of separators give empty tokens that match nothing.
    // "version:0.15.0 platform:linux-x86_64" satisfies version 0.15.0 on linux-x86_64.
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view token = rest.substr(0, end);
    has_version = has_version || token == want_version;
    has_platform = has_platform || token == want_platform;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (has_version && has_platform) return {};
  return Error::other(fmt::format("The signed comment {} does not name version {} for {}.",
                                  debug_quote(comment), version, platform));
}

Result<http::Response> fetch(const UpdaterSettings& settings, std::string_view url,
                             std::chrono::milliseconds timeout, std::size_t max_bytes,
                             std::stop_token stop) {
  // Refused addresses fail here, before any request is sent.
  TRY(settings.check_address(url));
  http::Transfer transfer;
  // Caps the body: the manifest at 1 MiB, the package at the configured limit.
  transfer.max_body_bytes = max_bytes;
  transfer.stop = std::move(stop);
  http::Request request{http::Method::Get, std::string(url), {}, "", timeout};
  return http::send(request, transfer);
}

Error unexpected_status(int status) {
  return Error(ErrorKind::Http,
               fmt::format("The update server answered {}.", http::status_text(status)));
}

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterSettings settings, minisign::PublicKey key)
      : settings_(std::move(settings)), key_(key) {}

  Result<std::optional<Release>> check(std::stop_token stop) override {
    const http::Response response =
        TRY(fetch(settings_, settings_.endpoint, settings_.check_timeout, kMaxManifestBytes, stop));
    // 204 means the server offers nothing, which is treated like no newer version.
    if (response.status == 204) return std::nullopt;
    if (response.status != 200) return unexpected_status(response.status);
    std::optional<Release> release =
        TRY(manifest::newer_release(response.body, settings_.platform, settings_.running_version));
    // The package address is checked now, so a release is never returned with an address that
    // `fetch` would refuse at download time.
    if (release) TRY(settings_.check_address(release->url));
    return release;
  }

  Result<std::string> download(const Release& release, std::stop_token stop) override {
    http::Response response = TRY(fetch(settings_, release.url, settings_.download_timeout,
                                        settings_.max_package_bytes, std::move(stop)));
    if (response.status != 200) return unexpected_status(response.status);
    // The manifest carries the ".minisig" file as base64, so it is decoded to its text before
    // parsing.
    const std::string signature = TRY(decode_signature_file(release.signature));
    const std::string comment = TRY(minisign::verify(key_, response.body, signature));
    // The body is returned only after both the signature and the comment's names pass.
    TRY(require_named(comment, release.version, settings_.platform));
    return std::move(response.body);
  }

  Result<void> install(const Release& release, std::string_view package) override {
    return installer::install(settings_.install_root, release.version, package);
  }

 private:
  UpdaterSettings settings_;
  minisign::PublicKey key_;
};

}  // namespace

Result<void> require_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() > kScheme.size() &&
      equal_ignoring_ascii_case(url.substr(0, kScheme.size()), kScheme))
    return {};
  return Error::other(
      fmt::format("The update address {} is not an https:// address.", debug_quote(url)));
}

// The key joins "linux-" with the machine name from `uname`: "x86_64" gives "linux-x86_64", which
// must match the manifest's platform key.
std::string platform_key() {
  utsname name{};
  ::uname(&name);
  return fmt::format("linux-{}", name.machine);
}

std::variant<UpdaterSettings, std::string> updater_settings(
    std::string_view host, std::string_view public_key,
    const std::optional<std::filesystem::path>& install_root) {
  // An empty host or key turns self-update off, with the reason returned instead of settings.
  if (host.empty() || public_key.empty())
    return std::string("Self-update is not configured in this build.");
  if (!install_root)
    return std::string(
        "tessarin desktop does not update itself: it does not run from a per-user install.");
  UpdaterSettings settings;
  // The endpoint is always https, with the fixed path added after the host.
  settings.endpoint = fmt::format("https://{}{}", host, kEndpointPath);
  settings.public_key = public_key;
  settings.platform = platform_key();
  settings.running_version = build_settings::kVersion;
  settings.install_root = *install_root;
  return settings;
}

std::variant<UpdaterSettings, std::string> compiled_in_settings(
    const std::optional<std::filesystem::path>& install_root) {
  return updater_settings(build_settings::kUpdateHost, build_settings::kUpdatePublicKey,
                          install_root);
}

Result<std::unique_ptr<Updater>> make_http_updater(const UpdaterSettings& settings) {
  // A malformed key fails here, when the updater is made, not later at each download.
  const minisign::PublicKey key = TRY(minisign::parse_public_key(settings.public_key));
  return std::unique_ptr<Updater>(std::make_unique<HttpUpdater>(settings, key));
}

}  // namespace tessarin::desktop::update
