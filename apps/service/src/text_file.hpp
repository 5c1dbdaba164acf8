#pragma once

#include <filesystem>
#include <string>

#include "error.hpp"

namespace tessarin::text_file {

// The whole file as UTF-8 text. A missing file is an Io error with
// `std::errc::no_such_file_or_directory`, so callers that want defaults can tell it apart.
[[nodiscard]] Result<std::string> read(const std::filesystem::path& path);
// The whole file as it is, any bytes; a missing file fails the same way.
[[nodiscard]] Result<std::string> read_bytes(const std::filesystem::path& path);

}  // namespace tessarin::text_file
