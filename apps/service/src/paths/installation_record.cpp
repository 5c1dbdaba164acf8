/*
 * Stores the installation record as a small TOML file in the state folder under a given home, and
 * offers reads, a whole write and single-field updates. Reading treats a missing file as the
 * default record. Writing renders the record with installation_text and replaces the file through
 * write_private_file after ensure_private_dir. Each record_ and forget_ call goes through
 * change_installation, which reads the whole record, applies one change in memory and writes it
 * all back. Recorders refuse a relative path before changing anything; readers refuse a stored
 * relative path after reading.
 */
#include "paths/installation_record.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "paths.hpp"
#include "paths/components.hpp"
#include "text.hpp"
#include "text_file.hpp"
#include "toml_record.hpp"

namespace tessarin::paths {
namespace fs = std::filesystem;

namespace {

// Uses the home it is given rather than reading HOME, so each _from_home function works on the
// home passed to it.
fs::path state_dir_from_home(const fs::path& home) {
  return home / kStateDirRelative;
}

// One line per key: `cli_path` only when set, the list always on one line.
Result<std::string> installation_text(const Installation& record) {
  // With no cli_path the text starts at project_paths, and no projects is written as
  // "project_paths = []".
  std::string text;
  if (record.cli_path)
    text += fmt::format("cli_path = {}\n", TRY(toml_record::path_value(*record.cli_path)));
  std::vector<std::string> projects;
  for (const fs::path& project : record.project_paths)
    projects.push_back(TRY(toml_record::path_value(project)));
  text += fmt::format("project_paths = [{}]\n", fmt::join(projects, ", "));
  text += fmt::format("claude_pings_accepted = {}\n",
                      toml_record::bool_value(record.claude_pings_accepted));
  return text;
}

template <class Change>
Result<void> change_installation(const fs::path& home, Change change) {
  // A read or parse failure returns before `change` runs, so a damaged file is never overwritten
  // with defaults.
  Installation record = TRY(read_installation_from_home(home));
  change(record);
  // Written back even when `change` altered nothing.
  return write_installation_from_home(home, record);
}

}  // namespace

Result<Installation> read_installation_from_home(const fs::path& home) {
  const fs::path file = state_dir_from_home(home) / kInstallationName;
  Result<std::string> text = text_file::read(file);
  if (!text) {
    // Only a missing file means the default record; other read errors get the file name as
    // context.
    if (text.error().has_io(std::errc::no_such_file_or_directory)) return Installation{};
    return std::move(text.error()).context(fmt::format("Failed to read {}.", display(file)));
  }
  return toml_record::read<Installation>(*text).with_context([&] {
    return fmt::format("Failed to parse tessarin installation record {}.", display(file));
  });
}

Result<void> write_installation_from_home(const fs::path& home, const Installation& record) {
  const std::string text = TRY(
      installation_text(record).context("Failed to serialize the tessarin installation record."));
  const fs::path state_dir = state_dir_from_home(home);
  // The state folder is made private here from `home`, not via state_dir, which would use HOME.
  TRY(ensure_private_dir(state_dir));
  return write_private_file(state_dir / kInstallationName, text);
}

Result<std::optional<fs::path>> installed_cli_path() {
  return installed_cli_path_from_home(TRY(home_dir()));
}

Result<std::optional<fs::path>> installed_cli_path_from_home(const fs::path& home) {
  const Installation record = TRY(read_installation_from_home(home));
  // An absent cli_path is accepted and returned as empty.
  if (record.cli_path && !record.cli_path->is_absolute())
    return Error::other(
        fmt::format("The tessarin installation record contains a non-absolute CLI path {}.",
                    display(*record.cli_path)));
  return record.cli_path;
}

Result<void> record_cli_path(const fs::path& path) {
  if (!path.is_absolute())
    return Error::other(fmt::format(
        "Cannot record tessarin CLI path {} because it is not absolute.", display(path)));
  // home_dir is resolved only after the path check has passed.
  return change_installation(TRY(home_dir()),
                             [&](Installation& record) { record.cli_path = path; });
}

Result<std::vector<fs::path>> installed_project_paths_from_home(const fs::path& home) {
  Installation record = TRY(read_installation_from_home(home));
  const auto relative = std::ranges::find_if(
      record.project_paths, [](const fs::path& project) { return !project.is_absolute(); });
  // Only the first relative entry is reported.
  if (relative != record.project_paths.end())
    return Error::other(
        fmt::format("The tessarin installation record contains a non-absolute project path {}.",
                    display(*relative)));
  return std::move(record.project_paths);
}

Result<void> record_project_path_from_home(const fs::path& home, const fs::path& path) {
  if (!path.is_absolute())
    return Error::other(
        fmt::format("Cannot record non-absolute tessarin project path {}.", display(path)));
  return change_installation(home, [&](Installation& record) {
    auto& projects = record.project_paths;
    // same_path compares components, so "/a/b/" is not added when "/a/b" is already recorded.
    if (std::ranges::any_of(projects, [&](const fs::path& p) { return same_path(p, path); }))
      return;
    projects.push_back(path);
    // The whole list is sorted, so an order edited by hand in the file is restored on the next
    // addition.
    std::ranges::stable_sort(
        projects, [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; });
  });
}

Result<void> forget_project_path_from_home(const fs::path& home, const fs::path& path) {
  return change_installation(home, [&](Installation& record) {
    // A relative `path` such as "a/b" matches only a stored "a/b", never an absolute path.
    std::erase_if(record.project_paths, [&](const fs::path& p) { return same_path(p, path); });
  });
}

Result<bool> claude_pings_accepted_from_home(const fs::path& home) {
  // A missing file reads as the default, false.
  return TRY(read_installation_from_home(home)).claude_pings_accepted;
}

Result<void> record_claude_pings_accepted_from_home(const fs::path& home, bool accepted) {
  return change_installation(
      home, [&](Installation& record) { record.claude_pings_accepted = accepted; });
}

}  // namespace tessarin::paths
