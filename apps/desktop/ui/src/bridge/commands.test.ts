import { expect, it, vi } from "vitest";
import type { IntegrationRequest } from "../model/records";
import { createBridge } from "./bridge";
import { createCommands, type Commands } from "./commands";
import { FakeTransport } from "./fake_transport";

const form: IntegrationRequest = {
  integrations: { installMcp: true, installSkills: false },
  policy: { readOnly: true, networkAccess: false },
};
const record = { level: 1, msg: "Uncaught exception.", scope: "ui", source: null, error: null };

it.each<[string, (commands: Commands) => Promise<unknown>, string, Record<string, unknown>]>([
  ["snapshot", (c) => c.snapshot(null), "desktop_snapshot", { agentCursor: null }],
  ["snapshot of a page", (c) => c.snapshot("cursor-2"), "desktop_snapshot", { agentCursor: "cursor-2" }],
  ["signInStart", (c) => c.signInStart(), "sign_in_start", {}],
  ["signInPoll", (c) => c.signInPoll(), "sign_in_poll", {}],
  ["signInCancel", (c) => c.signInCancel(), "sign_in_cancel", {}],
  ["signOut", (c) => c.signOut(), "sign_out", {}],
  ["workspaceMembers", (c) => c.workspaceMembers("ws"), "workspace_members", { workspaceId: "ws" }],
  [
    "setWorkspaceMembers",
    (c) => c.setWorkspaceMembers("ws", ["u2", "u1"]),
    "set_workspace_members",
    { workspaceId: "ws", userIds: ["u2", "u1"] },
  ],
  ["managementToken", (c) => c.managementToken("ws"), "management_token", { workspaceId: "ws" }],
  ["refreshMemberships", (c) => c.refreshMemberships(), "refresh_memberships", {}],
  ["leaveWorkspace", (c) => c.leaveWorkspace("ws"), "leave_workspace", { workspaceId: "ws" }],
  ["createWorkspace", (c) => c.createWorkspace("team", "Mill"), "create_workspace", { teamId: "team", name: "Mill" }],
  ["createTeam", (c) => c.createTeam("Engine", true), "create_team", { name: "Engine", convertIndividual: true }],
  ["openBilling for a workspace", (c) => c.openBilling("ws"), "open_billing", { workspaceId: "ws" }],
  ["openBilling for the user", (c) => c.openBilling(), "open_billing", {}],
  ["selectWorkspace", (c) => c.selectWorkspace("ws"), "select_workspace", { workspaceId: "ws" }],
  ["installIntegrations", (c) => c.installIntegrations(form), "install_integrations", { request: form }],
  ["installCli", (c) => c.installCli(), "install_cli", {}],
  ["quitAfterUninstall", (c) => c.quitAfterUninstall(), "quit_after_uninstall", {}],
  ["uninstall", (c) => c.uninstall(), "uninstall_tessarin", {}],
  ["setAutostart", (c) => c.setAutostart(false), "set_autostart", { enabled: false }],
  ["restartDaemon", (c) => c.restartDaemon(), "restart_daemon", {}],
  ["applyUpdate", (c) => c.applyUpdate(), "apply_update", {}],
  ["openUrl", (c) => c.openUrl("https://example.com"), "open_url", { url: "https://example.com" }],
  ["exportLogs", (c) => c.exportLogs(), "export_logs", {}],
  ["log", (c) => c.log(record), "client_log", { record }],
])("%s calls its command with exactly its arguments", async (_method, call, command, args) => {
  const transport = new FakeTransport();
  await call(createCommands(createBridge(transport)));
  expect(transport.requests).toEqual([{ command, args }]);
});

it("hands each pushed activity event to the subscriber until it stops listening", async () => {
  const transport = new FakeTransport();
  const commands = createCommands(createBridge(transport));
  const handler = vi.fn();
  const stop = await commands.subscribeActivity(handler);
  transport.emit("activity", '{"id":"act_01","phase":"started"}');
  stop();
  transport.emit("activity", '{"id":"act_02","phase":"started"}');
  expect(handler.mock.calls).toEqual([[{ id: "act_01", phase: "started" }]]);
});
