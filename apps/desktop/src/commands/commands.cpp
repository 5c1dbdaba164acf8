/*
 * Holds the table of every command the dashboard may invoke: its name, whether it runs on the
 * handler or as a task, its span setting, and the function that builds its answer. invoke_handler
 * passes this table and the supplied objects to the dispatcher overload that takes a table, which
 * routes each page call by name.
 */
#include "commands/commands.hpp"

#include <array>

#include "commands/apply_update.hpp"
#include "commands/desktop_snapshot.hpp"
#include "commands/log_commands.hpp"
#include "commands/open_url.hpp"
#include "commands/quit_after_uninstall.hpp"
#include "commands/refresh_memberships.hpp"
#include "commands/restart_daemon.hpp"
#include "commands/set_autostart.hpp"
#include "commands/setup_commands.hpp"
#include "commands/sign_in_commands.hpp"
#include "commands/team_and_billing.hpp"
#include "commands/team_members.hpp"
#include "commands/uninstall_tessarin.hpp"
#include "commands/workspace_selection.hpp"

namespace tessarin::desktop::commands {
namespace {

using enum Runs;

// Each name appears once. Three entries are marked Handler (open_url, set_autostart,
// quit_after_uninstall) and the rest Task. kNoSpan is used by client_log, open_url,
// quit_after_uninstall, sign_in_poll and desktop_snapshot, and kLogsTarget only by export_logs.
constexpr std::array kTable = {
    Command{"client_log", Task, kNoSpan, client_log},
    Command{"export_logs", Task, kLogsTarget, export_logs},
    Command{"open_url", Handler, kNoSpan, open_url},
    Command{"set_autostart", Handler, kCommandsTarget, set_autostart},
    Command{"restart_daemon", Task, kCommandsTarget, restart_daemon},
    Command{"apply_update", Task, kCommandsTarget, apply_update},
    Command{"quit_after_uninstall", Handler, kNoSpan, quit_after_uninstall},
    Command{"uninstall_tessarin", Task, kCommandsTarget, uninstall_tessarin},
    Command{"install_cli", Task, kCommandsTarget, install_cli},
    Command{"install_integrations", Task, kCommandsTarget, install_integrations},
    Command{"select_workspace", Task, kCommandsTarget, select_workspace},
    Command{"open_billing", Task, kCommandsTarget, open_billing},
    Command{"set_workspace_members", Task, kCommandsTarget, set_workspace_members},
    Command{"workspace_members", Task, kCommandsTarget, workspace_members},
    Command{"create_workspace", Task, kCommandsTarget, create_workspace},
    Command{"create_team", Task, kCommandsTarget, create_team},
    Command{"leave_workspace", Task, kCommandsTarget, leave_workspace},
    Command{"refresh_memberships", Task, kCommandsTarget, refresh_memberships},
    Command{"management_token", Task, kCommandsTarget, management_token},
    Command{"sign_out", Task, kCommandsTarget, sign_out},
    Command{"sign_in_cancel", Task, kCommandsTarget, sign_in_cancel},
    Command{"sign_in_poll", Task, kNoSpan, sign_in_poll},
    Command{"sign_in_start", Task, kCommandsTarget, sign_in_start},
    Command{"desktop_snapshot", Task, kNoSpan, desktop_snapshot},
};

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const Command> table() {
  return kTable;
}

// Forwards to the table-taking overload with this file's table; the shared supplied objects go to
// every call the handler makes.
shell::InvokeHandler invoke_handler(std::shared_ptr<const Supplied> supplied) {
  return commands::invoke_handler(table(), std::move(supplied));
}

}  // namespace tessarin::desktop::commands
