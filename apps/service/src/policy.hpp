#pragma once

#include <filesystem>

#include "error.hpp"
#include "json.hpp"

namespace tessarin::policy {

// How agents may answer pings; the daemon applies it. The keys stay snake_case wherever
// the policy is written: `config.toml`, the local API, the daemon status.
struct ResponsePolicy {
  bool read_only = false;
  bool network_access = false;

  // `config.toml`: exactly these two keys, each a boolean. A missing file is an error like
  // any other: callers that want a default look for the file first.
  [[nodiscard]] static Result<ResponsePolicy> read(const std::filesystem::path& path);
  // The policy in force: the file's, or the default while no file is there.
  [[nodiscard]] static Result<ResponsePolicy> read_or_default(const std::filesystem::path& path);
  // Two lines, `read_only` then `network_access`, through the private-file writer. The
  // directory is not made private here.
  [[nodiscard]] Result<void> write(const std::filesystem::path& path) const;

  bool operator==(const ResponsePolicy&) const = default;
};

// The policy in force while `config.toml` does not exist: answers stay read-only and offline.
inline constexpr ResponsePolicy kDefaultPolicy{.read_only = true, .network_access = false};

// The JSON form refuses other keys as well; the array form is [read_only, network_access].
constexpr auto json_record(json::Tag<ResponsePolicy>) {
  return json::record("ResponsePolicy", json::UnknownKeys::refuse, json::ArrayForm::accept,
                      json::field<&ResponsePolicy::read_only>("read_only"),
                      json::field<&ResponsePolicy::network_access>("network_access"));
}

}  // namespace tessarin::policy
