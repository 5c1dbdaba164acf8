#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::runtime::executable {

// The first qualifying file called `name` in: the absolute entries of `path_value`, the
// per-user tool directories under `home`, the Node.js version managers' directories and,
// when asked, the system directories. Nothing is read from the process environment.
[[nodiscard]] std::optional<std::filesystem::path> find_executable(
    std::string_view name, const std::filesystem::path& home,
    const std::optional<std::string>& path_value, bool include_system);

// A regular file (links followed) with any execute bit.
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);

// The first file in `directories` called `name` that is an executable file.
[[nodiscard]] std::optional<std::filesystem::path> find_executable_in(
    std::string_view name, const std::vector<std::filesystem::path>& directories);

// The absolute entries of a `PATH` value, in order.
[[nodiscard]] std::vector<std::filesystem::path> find_on_path(
    const std::optional<std::string>& path_value);

// The bin directories of every installed nvm and fnm Node.js version, in listing order.
[[nodiscard]] std::vector<std::filesystem::path> node_manager_bins(
    const std::filesystem::path& home);

}  // namespace tessarin::runtime::executable
