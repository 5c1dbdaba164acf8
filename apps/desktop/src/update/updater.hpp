#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "update/manifest.hpp"

// The self-updater: asks the update endpoint for a newer version, downloads its package and
// verifies the signature, and installs it into the per-user install.
namespace tessarin::desktop::update {

using manifest::Release;

class Updater {
 public:
  virtual ~Updater() = default;

  // The release to update to, or none when the running version is the newest.
  [[nodiscard]] virtual Result<std::optional<Release>> check(std::stop_token stop) = 0;
  // The package's bytes, only once their signature has verified.
  [[nodiscard]] virtual Result<std::string> download(const Release& release,
                                                     std::stop_token stop) = 0;
  [[nodiscard]] virtual Result<void> install(const Release& release, std::string_view package) = 0;
};

// Builds the self-updater for one check or install.
using MakeUpdater = std::function<Result<std::unique_ptr<Updater>>()>;

// Refuses an address the updater may not fetch.
using AddressCheck = std::function<Result<void>(std::string_view url)>;

// Only https: the manifest and the package travel over TLS.
[[nodiscard]] Result<void> require_https(std::string_view url);

// A release package is held in memory until it is installed: a larger one is refused.
inline constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;

struct UpdaterSettings {
  std::string endpoint;
  // The base64 text of the minisign public-key file.
  std::string public_key;
  // The manifest's key for this machine, "linux-x86_64".
  std::string platform;
  std::string running_version;
  std::filesystem::path install_root;
  std::size_t max_package_bytes = kMaxPackageBytes;
  std::chrono::milliseconds check_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds download_timeout = std::chrono::minutes(10);
  AddressCheck check_address = require_https;
};

// "linux-" and the machine's name as uname gives it.
[[nodiscard]] std::string platform_key();

// The updater's settings from the build's, for the per-user install at `install_root`; or why
// this copy does not update itself (no update host or key in the build, or not a per-user
// install).
[[nodiscard]] std::variant<UpdaterSettings, std::string> compiled_in_settings(
    const std::optional<std::filesystem::path>& install_root);

// The self-updater over HTTPS; fails when the public key is not usable.
[[nodiscard]] Result<std::unique_ptr<Updater>> make_http_updater(const UpdaterSettings& settings);

}  // namespace tessarin::desktop::update
