#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client_log/fields.hpp"

namespace tessarin::client_log::system {

// What the start-up record says about the machine; each part absent when it cannot be read.
struct Facts {
  std::optional<std::string> os_version;    // os-release's PRETTY_NAME, else uname
  std::optional<std::string> device_model;  // the firmware's product name
  std::optional<std::string> locale;        // BCP 47, "en-US"
};

// Reads the facts from the files below `root` ("/" but in tests), uname and the locale
// variables. Starts no process.
[[nodiscard]] Facts read_facts(const std::filesystem::path& root);

// A POSIX locale name ("de_CH.UTF-8", "sr_RS@latin") in BCP 47 form ("de-CH",
// "sr-Latn-RS"); nothing for "C", "POSIX" or what is not a locale name.
[[nodiscard]] std::optional<std::string> bcp47_locale(std::string_view posix_name);

// The start-up record's fields, in order: product, commit (the version after its first
// "+", or null), platform, osVersion, deviceModel, arch, locale, pid.
[[nodiscard]] fields::Fields startup(std::string_view product, std::string_view version,
                                     const std::filesystem::path& root = "/");

}  // namespace tessarin::client_log::system
