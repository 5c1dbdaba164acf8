#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>
#include <variant>

#include "error.hpp"
#include "semver.hpp"

// Installing the shipped command-line tool and keeping it current, never downgrading it.
namespace tessarin::update {

// Covers starting the tool (with its busy retries), its output and its exit.
inline constexpr std::chrono::seconds kVersionProbeLimit{5};

// Runs the tool at `path` with `--version` and gives the version it reports; a tool still
// running at the limit is killed.
[[nodiscard]] Result<semver::Version> installed_cli_version(const std::filesystem::path& path);

// The version in a tool's `--version` output: its last white-space-separated word, which must
// be a strict semantic version.
[[nodiscard]] Result<semver::Version> parse_cli_version(std::string_view text);

// A new copy of the tool beside its destination, named `.tessarin-update-XXXXXX.tmp`. It is
// deleted when dropped unless it was moved into place, so no way out of an installation
// leaves it behind.
class StagedBinary {
 public:
  StagedBinary(StagedBinary&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagedBinary& operator=(StagedBinary&&) = delete;
  StagedBinary(const StagedBinary&) = delete;
  StagedBinary& operator=(const StagedBinary&) = delete;
  ~StagedBinary();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The rename took the file: there is nothing left to delete.
  void moved_into_place() { path_.clear(); }
  // Deletes the file now, reporting a failure that dropping would ignore.
  [[nodiscard]] Result<void> remove() &&;

 private:
  friend Result<StagedBinary> stage_binary(std::string_view bytes,
                                           const std::filesystem::path& destination);
  explicit StagedBinary(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

// Writes `bytes` as a staged copy beside `destination` (its directory created when missing),
// flushed to the device and then made 0755.
[[nodiscard]] Result<StagedBinary> stage_binary(std::string_view bytes,
                                                const std::filesystem::path& destination);

// The staged copy must report exactly `expected`, build metadata included.
[[nodiscard]] Result<void> health_check(const std::filesystem::path& staged,
                                        const semver::Version& expected);

// What an installation did.
namespace cli_sync {
// The tool at the destination was as new or newer and stays.
struct Kept {
  std::filesystem::path path;
  semver::Version version;
};
// The staged copy was moved over the destination (also when nothing was there).
struct Replaced {
  std::filesystem::path path;
};
}  // namespace cli_sync

using CliSync = std::variant<cli_sync::Kept, cli_sync::Replaced>;

// Stages and checks the copy, then, under the install lock, keeps an installed tool that is
// as new or newer than `expected` or moves the staged copy over it.
[[nodiscard]] Result<CliSync> stage_and_swap(std::string_view bytes,
                                             const std::filesystem::path& destination,
                                             const semver::Version& expected);

// Installs the shipped copy at `shipped` to `destination`; records nothing.
[[nodiscard]] Result<CliSync> install_bundled_cli(const std::filesystem::path& shipped,
                                                  const std::filesystem::path& destination,
                                                  const semver::Version& expected);

// Installs at the default place, records that path in the installation record and gives it.
// Keeping a newer tool counts as success.
[[nodiscard]] Result<std::filesystem::path> install_cli(const std::filesystem::path& shipped,
                                                        const semver::Version& expected);

}  // namespace tessarin::update
