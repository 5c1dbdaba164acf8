import type { DesktopSnapshot, DeviceLogin, WorkspaceMembers } from "../model/records";
import agentsPage2Json from "../../check/fixtures/agents_page_2.json";
import busyWorkspaceJson from "../../check/fixtures/busy_workspace.json";
import deviceLoginJson from "../../check/fixtures/device_login.json";
import signedInJson from "../../check/fixtures/signed_in.json";
import signedOutJson from "../../check/fixtures/signed_out.json";
import workspaceMembersJson from "../../check/fixtures/workspace_members.json";

// The browser check serves the same files, so both test the page against one shape.
export const signedIn = (): DesktopSnapshot => structuredClone(signedInJson) as DesktopSnapshot;
export const signedOut = (): DesktopSnapshot => structuredClone(signedOutJson) as DesktopSnapshot;
export const deviceLogin = (): DeviceLogin => structuredClone(deviceLoginJson);
export const workspaceMembers = (): WorkspaceMembers => structuredClone(workspaceMembersJson);

/** Signed in to a workspace with failed messages, recent exchanges and two pages of agents. */
export const busyWorkspace = (): DesktopSnapshot =>
  ({ ...signedIn(), ...structuredClone(busyWorkspaceJson) }) as DesktopSnapshot;
/** The second page of the busy workspace's agents, the last one. */
export const agentsPage2 = (): Pick<DesktopSnapshot, "agents" | "agentsCursor"> =>
  structuredClone(agentsPage2Json) as Pick<DesktopSnapshot, "agents" | "agentsCursor">;
/** When the busy workspace's newest exchange is half a minute old. */
export const busyWorkspaceTime = 1_797_500_030_000;
