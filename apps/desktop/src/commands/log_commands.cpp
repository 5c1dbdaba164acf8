/*
 * Holds two commands. `client_log` reads a record from the page and forwards it to the log when
 * the body runs. `export_logs` runs the log export with the shell, the tray's dialog flag and a
 * callback that asks the tray to show the dashboard window.
 */
#include "commands/log_commands.hpp"

#include <utility>

#include "commands/supplied.hpp"
#include "logs/client_record.hpp"
#include "logs/export.hpp"
#include "tray/dashboard_window.hpp"
#include "tray/tray_state.hpp"

namespace tessarin::desktop::commands {

Result<Body> client_log(const Supplied&, const Json& arguments) {
  const auto record = arguments.find("record");
  // A missing key and an explicit null both refuse the call.
  if (record == arguments.end() || record->is_null())
    return Error::other("The command client_log needs the argument record.");
  // Read before the call is taken, so that an unreadable record is refused, not logged.
  logs::ClientRecord read = TRY(logs::read_client_record(*record));
  return Body([read = std::move(read)]() -> Result<Json> {
    logs::forward(read);
    return Json();
  });
}

Result<Body> export_logs(const Supplied& supplied, const Json&) {
  shell::Shell* shell = TRY(app(supplied));
  std::shared_ptr<tray::TrayState> tray = TRY(tray_state(supplied));
  return Body([shell, tray = std::move(tray)]() -> Result<Json> {
    // The show callback captures its own copies of shell and tray, so it can outlive this lambda's
    // frame.
    const logs::ExportContext context{*shell, tray->dialog_flag(),
                                      [shell, tray] { return tray::request_show(*shell, tray); }};
    return logs::export_logs(context);
  });
}

}  // namespace tessarin::desktop::commands
