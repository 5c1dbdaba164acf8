/*
 * Runs the log export for the command and for the tray. The worker sets the tray's dialog flag,
 * asks the main thread to show the dashboard, then posts the save dialog to the main thread and
 * blocks on a future until the dialog's callback answers. The archive is written only to an
 * absolute path that was chosen. The command then checks that path is UTF-8 and returns it as a
 * JSON string, or null when the user cancelled.
 */
#include "logs/export.hpp"

#include <memory>
#include <utility>

#include "client_log.hpp"
#include "json.hpp"
#include "setup/report_paths.hpp"
#include "shell/main_call.hpp"

namespace tessarin::desktop::logs {
namespace {

namespace fs = std::filesystem;


constexpr std::string_view kDialogTitle = "Export logs";
constexpr std::string_view kNotLocalPath = "URL is not a valid path";

using Chosen = Result<std::optional<fs::path>>;

// Clears the dialog flag on every way out, an abandoned export included.
class DialogOpen {
 public:
  explicit DialogOpen(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  DialogOpen(const DialogOpen&) = delete;
  DialogOpen& operator=(const DialogOpen&) = delete;
  ~DialogOpen() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

shell::SaveFileRequest save_request() {
  return shell::SaveFileRequest{
      .title = std::string(kDialogTitle),
      .suggested_name = tessarin::client_log::export_file_name(),
      .filters = {shell::FileFilter{"Zip archive", {"*.zip"}}},
  };
}

// Waits, without a limit, for the user's answer; a dialog that ends without one counts as
// cancelled.
Chosen ask_for_place(shell::Shell& shell) {
  // The answer starts out as a cancellation, which is what the comment above counts on for a
  // dialog that ends without giving a place.
  auto answer = std::make_shared<shell::MainAnswer<Chosen>>(Chosen(std::nullopt));
  std::future<Chosen> chosen = answer->future();
  shell.post([&shell, answer] {
    shell.save_file(save_request(), [answer](Chosen given) { answer->answer(std::move(given)); });
  });
  // After this reset, only the posted work and the dialog's callback still hold the answer.
  answer.reset();
  return chosen.get();
}

}  // namespace

Result<std::optional<fs::path>> export_with_dialog(const ExportContext& context) {
  // The flag is set before the dashboard is shown, so moving the focus to the dialog cannot hide
  // it. The guard clears it on every return, including each TRY.
  const DialogOpen open(context.dialog_open);
  TRY(shell::call_on_main(context.shell, context.show_dashboard));
  const std::optional<fs::path> chosen = TRY(ask_for_place(context.shell));
  if (!chosen) return std::nullopt;
  // Anything but an absolute path is refused with kNotLocalPath's error and nothing is written.
  if (!chosen->is_absolute()) return Error::other(std::string(kNotLocalPath));
  TRY(tessarin::client_log::export_logs(*chosen));
  return chosen;
}

Result<json::Value> export_logs(const ExportContext& context) {
  const std::optional<fs::path> archive = TRY(export_with_dialog(context));
  if (!archive) return json::Value(nullptr);
  TRY(setup::report_paths::require_utf8(*archive));
  return json::write(*archive);
}

}  // namespace tessarin::desktop::logs
