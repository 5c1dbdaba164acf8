#pragma once

#include <string_view>

#include "error.hpp"
#include "semver.hpp"

namespace tessarin::update {

// The version in a tool's `--version` output: its last white-space-separated word, which must
// be a strict semantic version.
[[nodiscard]] Result<semver::Version> parse_cli_version(std::string_view text);

}  // namespace tessarin::update
