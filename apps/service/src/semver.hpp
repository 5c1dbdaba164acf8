#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tessarin::semver {

// A semantic version: major.minor.patch, an optional pre-release after "-" and optional build
// metadata after "+". Numbers are kept as their digits, so no length of number overflows.
//
// The order is total: the three numbers, then the pre-release (a release is above all of its
// pre-releases), then the build metadata (absent first). Two versions are equal only when all
// five parts are.
class Version {
 public:
  // Strict: no leading "v", no leading zeros in the three numbers or in a numeric pre-release
  // identifier, no empty identifier, nothing before or after the version.
  [[nodiscard]] static Result<Version> parse(std::string_view text);

  [[nodiscard]] std::string_view major() const { return major_; }
  [[nodiscard]] std::string_view minor() const { return minor_; }
  [[nodiscard]] std::string_view patch() const { return patch_; }
  // The dot-separated identifiers as written; empty when there are none.
  [[nodiscard]] std::string_view pre_release() const { return pre_release_; }
  [[nodiscard]] std::string_view build() const { return build_; }

  // The version as it was parsed.
  [[nodiscard]] std::string to_string() const;

  friend std::strong_ordering operator<=>(const Version& left, const Version& right);
  friend bool operator==(const Version& left, const Version& right) = default;

 private:
  Version() = default;

  std::string major_;
  std::string minor_;
  std::string patch_;
  std::string pre_release_;
  std::string build_;
};

}  // namespace tessarin::semver
