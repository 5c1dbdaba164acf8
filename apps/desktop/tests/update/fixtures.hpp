#pragma once

#include <filesystem>
#include <string>

#include "support/files.hpp"

// The signatures beside these tests were made once with the minisign tool and a throw-away
// key pair whose secret half was discarded. Their trusted comment names version 0.15.0 for
// linux-x86_64.
namespace tessarin::test::update_fixtures {

inline std::filesystem::path path(const std::string& name) {
  return std::filesystem::path(TESSARIN_DESKTOP_FIXTURES) / "update" / name;
}
inline std::string read(const std::string& name) {
  return read_file(path(name));
}

}  // namespace tessarin::test::update_fixtures
