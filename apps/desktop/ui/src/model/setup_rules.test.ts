import { describe, expect, it } from "vitest";
import { signedIn, signedOut } from "../testing/fixtures";
import type { DesktopSnapshot } from "./records";
import { issues, setupNeeded } from "./setup_rules";

const edited = (base: () => DesktopSnapshot, edit: (snapshot: DesktopSnapshot) => void) => {
  const snapshot = base();
  edit(snapshot);
  return snapshot;
};

const policyText =
  "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.";

describe("issues", () => {
  it.each<[string, DesktopSnapshot, [string, string][]]>([
    ["a synced workspace", signedIn(), []],
    [
      "a build without sign-in",
      edited(signedOut, (s) => (s.account.configured = false)),
      [["configured", "Sign-in is not configured for this build: set TESSARIN_WORKOS_CLIENT_ID and rebuild."]],
    ],
    [
      "a rejected sign-in",
      edited(signedOut, (s) => (s.account.error = "The tessarin sign-in has expired; sign in again.")),
      [["account", "The tessarin sign-in has expired; sign in again."]],
    ],
    [
      "an expired sign-in the daemon reports, with a sync error it explains",
      edited(signedIn, (s) => {
        s.daemon.signInRequired = true;
        s.daemon.lastSyncError = "Unauthorized";
      }),
      [["sign-in", "Your sign-in has expired; sign in again to resume syncing."]],
    ],
    [
      "an online daemon that reports no policy",
      edited(signedIn, (s) => (s.daemon.effectivePolicy = null)),
      [["policy", policyText]],
    ],
    [
      "an online daemon whose network access differs from the saved policy",
      edited(signedIn, (s) => (s.daemon.effectivePolicy = { readOnly: true, networkAccess: true })),
      [["policy", policyText]],
    ],
    [
      "an offline daemon without a workspace",
      edited(signedIn, (s) => {
        s.workspace.current = null;
        s.daemon.state = "offline";
      }),
      [],
    ],
    [
      "a failed daemon for the current workspace",
      edited(signedIn, (s) => {
        s.daemon.state = "error";
        s.daemon.detail = "The daemon exited.";
      }),
      [["daemon", "Daemon error: The daemon exited."]],
    ],
    [
      "diagnostics, a failed sync and a failed update",
      edited(signedIn, (s) => {
        s.daemon.lastSyncError = "Backend unreachable.";
        s.daemon.errors = ["Pings failed.", "Agents failed."];
        s.update.error = "Bad signature.";
      }),
      [
        ["sync", "Sync failed: Backend unreachable."],
        ["diagnostic:0", "Pings failed."],
        ["diagnostic:1", "Agents failed."],
        ["update", "Update failed: Bad signature."],
      ],
    ],
    [
      "runtime errors, whatever the runtime flags say",
      edited(signedIn, (s) => {
        s.daemon.runtimes = { codex: false, claude: false, quenrivel: false, errors: ["codex crashed"] };
      }),
      [["runtime:0", "codex crashed"]],
    ],
    [
      "no runtime at all",
      edited(signedIn, (s) => {
        s.daemon.runtimes = { codex: false, claude: false, quenrivel: false, errors: [] };
      }),
      [["runtimes", "Neither the codex nor the claude CLI was found on this machine."]],
    ],
    [
      "only the third runtime",
      edited(signedIn, (s) => {
        s.daemon.runtimes = { codex: false, claude: false, quenrivel: true, errors: [] };
      }),
      [],
    ],
    [
      "an agent whose search index failed",
      edited(signedIn, (s) => (s.agents[0]!.runtime!.embeddingError = "model missing")),
      [["index:agent_01", "Agent search indexing for planner failed; retry is scheduled: model missing"]],
    ],
    [
      "a signed-out user with every problem: only the first five rules",
      edited(signedIn, (s) => {
        s.account = { configured: false, user: null, error: "Keyring locked." };
        s.workspace.error = "Connecting to tessarin timed out.";
        s.daemon = {
          ...s.daemon,
          state: "online",
          signInRequired: true,
          effectivePolicy: null,
          lastSyncError: "Unauthorized",
          errors: ["Pings failed."],
          runtimes: { codex: false, claude: false, quenrivel: false, errors: [] },
        };
        s.update.error = "Bad signature.";
        s.agents[0]!.runtime!.embeddingError = "model missing";
      }),
      [
        ["configured", "Sign-in is not configured for this build: set TESSARIN_WORKOS_CLIENT_ID and rebuild."],
        ["account", "Keyring locked."],
        ["workspace", "Connecting to tessarin timed out."],
        ["sign-in", "Your sign-in has expired; sign in again to resume syncing."],
        ["policy", policyText],
      ],
    ],
    [
      "a signed-in user with every problem, in the rules' order",
      edited(signedIn, (s) => {
        s.workspace.error = "Slow backend.";
        s.daemon = {
          ...s.daemon,
          state: "offline",
          detail: "Stopped.",
          lastSyncError: "Backend unreachable.",
          errors: ["Pings failed."],
          runtimes: { codex: false, claude: false, quenrivel: false, errors: ["codex crashed"] },
        };
        s.update.error = "Bad signature.";
        s.agents[0]!.runtime!.embeddingError = "model missing";
      }),
      [
        ["workspace", "Slow backend."],
        ["daemon", "Daemon offline: Stopped."],
        ["sync", "Sync failed: Backend unreachable."],
        ["diagnostic:0", "Pings failed."],
        ["update", "Update failed: Bad signature."],
        ["runtime:0", "codex crashed"],
        ["index:agent_01", "Agent search indexing for planner failed; retry is scheduled: model missing"],
      ],
    ],
  ])("for %s", (_case, snapshot, expected) => {
    expect(issues(snapshot).map(({ key, text }) => [key, text])).toEqual(expected);
  });
});

describe("setup needed", () => {
  it.each<[string, DesktopSnapshot, boolean]>([
    ["nobody signed in", signedOut(), true],
    [
      "nobody signed in after a rejected sign-in, all else done",
      edited(signedIn, (s) => (s.account = { configured: true, user: null, error: "Expired." })),
      false,
    ],
    ["a synced workspace", signedIn(), false],
    ["no command-line tool", edited(signedIn, (s) => (s.setup.cli.installed = false)), true],
    ["a detected agent tool without its entry", edited(signedIn, (s) => (s.setup.agents[1]!.mcpInstalled = false)), true],
    [
      "an undetected agent tool without its entry",
      edited(signedIn, (s) => (s.setup.agents[1] = { ...s.setup.agents[1]!, installed: false, mcpInstalled: false })),
      false,
    ],
    ["memberships read, none chosen", edited(signedIn, (s) => (s.workspace.current = null)), true],
    [
      "memberships unreadable, none chosen",
      edited(signedIn, (s) => {
        s.workspace.available = false;
        s.workspace.current = null;
      }),
      false,
    ],
  ])("with %s: %s", (_case, snapshot, needed) => {
    expect(setupNeeded(snapshot)).toBe(needed);
  });
});
