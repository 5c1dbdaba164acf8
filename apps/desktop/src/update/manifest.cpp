/*
 * Reads the update manifest and decides whether it offers something to install. The text is parsed
 * strictly and read into an `Offer`, whose version is compared with the running one before the
 * platform map is looked at. So a manifest whose version is not newer yields none even when its
 * platforms are unusable. Only a newer offer goes on to `package_for`, which turns the one entry
 * for this platform into a `Release`.
 */
#include "update/manifest.hpp"

#include <fmt/format.h>

#include "json.hpp"
#include "semver.hpp"
#include "text.hpp"

namespace tessarin::desktop::update::manifest {
namespace {

// The platforms stay a raw JSON value, so their shape is checked only once the version is known to
// be newer.
struct Offer {
  std::string version;
  json::Value platforms;
};
constexpr auto json_record(json::Tag<Offer>) {
  return json::record("Manifest", json::field<&Offer::version>("version"),
                      json::field<&Offer::platforms>("platforms"));
}

struct Package {
  std::string url;
  std::string signature;
};
constexpr auto json_record(json::Tag<Package>) {
  return json::record("Package", json::field<&Package::url>("url"),
                      json::field<&Package::signature>("signature"));
}

// Scans every key instead of stopping at the first match, so two entries for the same platform
// fail as a duplicate rather than one silently winning.
Result<Package> package_for(const json::Value& platforms, std::string_view platform,
                            std::string_view version) {
  if (!platforms.is_object()) return json::invalid_type(platforms, "a map of platforms");
  const json::Value* found = nullptr;
  for (const auto& [name, value] : platforms.items()) {
    if (name != platform) continue;
    if (found != nullptr) return json::duplicate_field(platform);
    found = &value;
  }
  if (found == nullptr)
    return Error::other(
        fmt::format("The update manifest offers version {} but no package for {}.", version, platform));
  return json::read<Package>(*found).with_context(
      [&] { return fmt::format("The manifest's package for {} is not valid.", platform); });
}

}  // namespace

Result<std::optional<Release>> newer_release(std::string_view text, std::string_view platform,
                                             std::string_view running) {
  const json::Value document =
      TRY(json::parse_strict(text).context("The update manifest is not valid JSON."));
  const Offer offer = TRY(json::read<Offer>(document).context("The update manifest is not valid."));
  const semver::Version offered = TRY(semver::Version::parse(offer.version).with_context([&] {
    return fmt::format("The update manifest's version {} is not a semantic version.",
                       debug_quote(offer.version));
  }));
  // The running version comes from the build, so its failure carries no manifest context.
  const semver::Version current = TRY(semver::Version::parse(running));
  // Equal counts as not newer: offered 0.15.0 against running 0.15.0 gives none, while against
  // 0.14.2 it goes on.
  if (offered <= current) return std::nullopt;
  Package package = TRY(package_for(offer.platforms, platform, offer.version));
  return Release{offer.version, std::move(package.url), std::move(package.signature)};
}

}  // namespace tessarin::desktop::update::manifest
