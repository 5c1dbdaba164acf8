#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json.hpp"

// What the daemon reads of `session.toml`, which the application writes: the signed-in user,
// the selected workspace and why the last sign-in expired.
namespace tessarin::cli::daemon::session_file {

inline constexpr std::string_view kFileName = "session.toml";

struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;
};

constexpr auto json_record(json::Tag<User>) {
  return json::record("user", json::field<&User::id>("id"), json::field<&User::email>("email"),
                      json::field<&User::name>("name"));
}

struct SessionFile {
  std::optional<User> user;
  std::optional<std::string> workspace_id;
  std::optional<std::string> sign_in_error;
};

constexpr auto json_record(json::Tag<SessionFile>) {
  return json::record("session", json::field<&SessionFile::user>("user"),
                      json::field<&SessionFile::workspace_id>("workspaceId"),
                      json::field<&SessionFile::sign_in_error>("signInError"));
}

// The file in `state_dir`; a missing file is the empty session. Takes no lock: the file is
// only ever replaced whole.
[[nodiscard]] Result<SessionFile> read(const std::filesystem::path& state_dir);

// The workspace the daemon serves: `TESSARIN_WORKSPACE` when it holds more than white space,
// else the file's selection; both trimmed. Empty when neither names one.
[[nodiscard]] std::string selected_workspace(const SessionFile& session);

}  // namespace tessarin::cli::daemon::session_file
