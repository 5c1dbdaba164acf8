#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

// The update endpoint's manifest:
//
//   {"version": "0.15.0",
//    "platforms": {"linux-x86_64": {"url": "https://…/tessarin-desktop-0.15.0-linux-x86_64.zip",
//                                   "signature": "<base64 of the package's .minisig file>"}}}
//
// Other keys (release notes, dates) are ignored.
namespace tessarin::desktop::update::manifest {

// One platform's package of the offered version.
struct Release {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the ".minisig" file
};

// The release for `platform` when the manifest offers a version strictly newer than
// `running`; none when it does not. A newer version without a package for `platform` fails.
[[nodiscard]] Result<std::optional<Release>> newer_release(std::string_view text,
                                                           std::string_view platform,
                                                           std::string_view running);

}  // namespace tessarin::desktop::update::manifest
