#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "shell/shell.hpp"

// Saving every log file as one ZIP archive where the user chooses, from the dashboard and
// from the tray menu.
namespace tessarin::desktop::logs {

// What an export needs of the application. Both references live as long as the application.
struct ExportContext {
  shell::Shell& shell;
  // The tray's dialog flag: while it is set, losing the focus to the dialog does not hide
  // the dashboard.
  std::atomic<bool>& dialog_open;
  // The tray's show request for the dashboard beneath its icon; called on the main thread.
  std::function<Result<void>()> show_dashboard;
};

// Shows the dashboard, asks for a place with the save dialog and writes the archive there.
// The archive's path, or nothing when the user cancelled. Blocks until the user answers, so
// it runs on a task, never on the main thread.
[[nodiscard]] Result<std::optional<std::filesystem::path>> export_with_dialog(
    const ExportContext& context);

// The command `export_logs`: the archive's path as a JSON string, or null when the user
// cancelled.
[[nodiscard]] Result<nlohmann::ordered_json> export_logs(const ExportContext& context);

}  // namespace tessarin::desktop::logs
