import { describe, expect, it } from "vitest";
import type { DesktopSnapshot } from "../model/records";
import { signedIn, signedOut } from "../testing/fixtures";
import { statusOf, type Status } from "./status";

const now = 1797500000000;
const edited = (edit: (snapshot: DesktopSnapshot) => void) => {
  const snapshot = signedIn();
  edit(snapshot);
  return snapshot;
};
const issue = { key: "sync", text: "Sync failed: offline." };

describe("the status indicator", () => {
  it.each<[string, Parameters<typeof statusOf>[0], Status]>([
    [
      "a failed refresh, whatever the snapshot",
      { snapshot: signedIn(), errors: { status: "Status refresh failed: gone" }, issues: [], now },
      { tone: "alert", label: "Desktop service unreachable", detail: "Status refresh failed: gone" },
    ],
    ["no snapshot yet", { snapshot: null, errors: {}, issues: [], now }, { tone: "off", label: "Connecting…", detail: null }],
    ["nobody signed in", { snapshot: signedOut(), errors: {}, issues: [], now }, { tone: "off", label: "Not signed in", detail: null }],
    [
      "no current workspace",
      { snapshot: edited((s) => (s.workspace.current = null)), errors: {}, issues: [], now },
      { tone: "off", label: "No workspace", detail: "Choose a workspace in Workspace." },
    ],
    [
      "setup incomplete",
      { snapshot: edited((s) => (s.setup.complete = false)), errors: {}, issues: [issue], now },
      { tone: "alert", label: "Setup incomplete", detail: "Finish setup in Setup." },
    ],
    [
      "one issue after a sync",
      { snapshot: signedIn(), errors: {}, issues: [issue], now: now + 90_000 },
      { tone: "alert", label: "1 issue", detail: "Last sync 2m ago" },
    ],
    [
      "two issues before any sync",
      { snapshot: edited((s) => (s.daemon.lastSyncAt = null)), errors: {}, issues: [issue, issue], now },
      { tone: "alert", label: "2 issues", detail: "Connected to the per-user supervisor." },
    ],
    [
      "a starting daemon",
      {
        snapshot: edited((s) => {
          s.daemon.state = "starting";
          s.daemon.detail = "Starting the daemon and waiting for its private endpoint.";
        }),
        errors: {},
        issues: [],
        now,
      },
      { tone: "off", label: "Starting…", detail: "Starting the daemon and waiting for its private endpoint." },
    ],
    ["all well", { snapshot: signedIn(), errors: {}, issues: [], now }, { tone: "ok", label: "Synced", detail: "Analytical Engine" }],
  ])("with %s", (_case, dashboard, status) => {
    expect(statusOf(dashboard)).toEqual(status);
  });
});
