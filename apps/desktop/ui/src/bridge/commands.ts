import type {
  ActivityEvent,
  ClientRecord,
  DesktopSnapshot,
  DeviceLogin,
  DeviceLoginState,
  InstallCliReport,
  InstallReport,
  IntegrationRequest,
  UninstallReport,
  WorkspaceMembers,
} from "../model/records";
import type { Bridge, Unlisten } from "./bridge";

/**
 * The desktop's commands, one method each. Every method resolves with the command's result or
 * rejects with its `CommandError` (or the shell's own refusal text).
 */
export interface Commands {
  snapshot(cursor: string | null): Promise<DesktopSnapshot>;
  signInStart(): Promise<DeviceLogin>;
  signInPoll(): Promise<DeviceLoginState>;
  signInCancel(): Promise<null>;
  signOut(): Promise<null>;
  workspaceMembers(workspaceId: string): Promise<WorkspaceMembers>;
  setWorkspaceMembers(workspaceId: string, userIds: string[]): Promise<null>;
  managementToken(workspaceId: string): Promise<string>;
  refreshMemberships(): Promise<null>;
  leaveWorkspace(workspaceId: string): Promise<null>;
  createWorkspace(teamId: string, name: string): Promise<null>;
  createTeam(name: string, convertIndividual: boolean): Promise<null>;
  openBilling(workspaceId?: string): Promise<null>;
  selectWorkspace(workspaceId: string): Promise<null>;
  installIntegrations(request: IntegrationRequest): Promise<InstallReport>;
  installCli(): Promise<InstallCliReport>;
  quitAfterUninstall(): Promise<null>;
  uninstall(): Promise<UninstallReport>;
  setAutostart(enabled: boolean): Promise<null>;
  restartDaemon(): Promise<null>;
  applyUpdate(): Promise<null>;
  openUrl(url: string): Promise<null>;
  exportLogs(): Promise<string | null>;
  log(record: ClientRecord): Promise<null>;
  subscribeActivity(handler: (event: ActivityEvent) => void): Promise<Unlisten>;
}

export function createCommands(bridge: Pick<Bridge, "invoke" | "listen">): Commands {
  const call = <T>(command: string, args?: Record<string, unknown>) =>
    bridge.invoke<T>(command, args);
  return {
    // Polled every few seconds and mostly unchanged.
    snapshot: (cursor) =>
      bridge.invoke("desktop_snapshot", { agentCursor: cursor }, { reuseUnchanged: true }),
    signInStart: () => call("sign_in_start"),
    signInPoll: () => call("sign_in_poll"),
    signInCancel: () => call("sign_in_cancel"),
    signOut: () => call("sign_out"),
    workspaceMembers: (workspaceId) => call("workspace_members", { workspaceId }),
    setWorkspaceMembers: (workspaceId, userIds) =>
      call("set_workspace_members", { workspaceId, userIds }),
    managementToken: (workspaceId) => call("management_token", { workspaceId }),
    refreshMemberships: () => call("refresh_memberships"),
    leaveWorkspace: (workspaceId) => call("leave_workspace", { workspaceId }),
    createWorkspace: (teamId, name) => call("create_workspace", { teamId, name }),
    createTeam: (name, convertIndividual) => call("create_team", { name, convertIndividual }),
    // The bridge leaves out a key whose value is undefined.
    openBilling: (workspaceId) => call("open_billing", { workspaceId }),
    selectWorkspace: (workspaceId) => call("select_workspace", { workspaceId }),
    installIntegrations: (request) => call("install_integrations", { request }),
    installCli: () => call("install_cli"),
    quitAfterUninstall: () => call("quit_after_uninstall"),
    uninstall: () => call("uninstall_tessarin"),
    setAutostart: (enabled) => call("set_autostart", { enabled }),
    restartDaemon: () => call("restart_daemon"),
    applyUpdate: () => call("apply_update"),
    openUrl: (url) => call("open_url", { url }),
    exportLogs: () => call("export_logs"),
    log: (record) => call("client_log", { record }),
    subscribeActivity: (handler) =>
      bridge.listen("activity", (payload) => handler(payload as ActivityEvent)),
  };
}
