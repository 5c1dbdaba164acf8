import type { DesktopSnapshot, DeviceLogin, WorkspaceMembers } from "../model/records";
import deviceLoginJson from "../../check/fixtures/device_login.json";
import signedInJson from "../../check/fixtures/signed_in.json";
import signedOutJson from "../../check/fixtures/signed_out.json";
import workspaceMembersJson from "../../check/fixtures/workspace_members.json";

// The browser check serves the same files, so both test the page against one shape.
export const signedIn = (): DesktopSnapshot => structuredClone(signedInJson) as DesktopSnapshot;
export const signedOut = (): DesktopSnapshot => structuredClone(signedOutJson) as DesktopSnapshot;
export const deviceLogin = (): DeviceLogin => structuredClone(deviceLoginJson);
export const workspaceMembers = (): WorkspaceMembers => structuredClone(workspaceMembersJson);
