#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"
#include "semver.hpp"

// The command-line tool that the application carries in its resources, and keeping the
// installed tool at least as new as the application.
namespace tessarin::desktop::update {

// The resource's name in the application's resource directory.
inline constexpr std::string_view kCliResource = "tessarin";

// The tool's copy in `resource_dir`; fails when it is not there as a file.
[[nodiscard]] Result<std::filesystem::path> bundled_cli(const std::filesystem::path& resource_dir);

// Replaces the installed tool recorded in the installation record with the copy from
// `resource_dir` when it reports a version below `app_version` or none that can be read.
// Without a recorded tool it runs nothing. A failure is logged as a warning.
void refresh_installed_cli(const std::filesystem::path& resource_dir,
                           const semver::Version& app_version);

}  // namespace tessarin::desktop::update
