import { act, render, screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import { App } from "../../frame/app";
import type { DesktopSnapshot, DeviceLogin } from "../../model/records";
import { fakeDesktop } from "../../testing/fake_desktop";
import { signedIn, signedOut } from "../../testing/fixtures";
import { elapse, fakeTimersPerTest } from "../../testing/timers";

fakeTimersPerTest();
const click = async (name: string, role: "button" | "checkbox" = "button") => {
  await act(async () => screen.getByRole(role, { name }).click());
  await elapse(0);
};
const currentStep = () => document.querySelector('[aria-current="step"] .step-title')?.textContent;
const step = (title: string) => screen.getByText(title, { selector: ".step-title" }).closest("li")!;

const login: DeviceLogin = {
  userCode: "WXYZ-1234",
  verificationUri: "https://auth.example.com/device",
  verificationUriComplete: "https://auth.example.com/device?code=WXYZ-1234",
  expiresAt: Date.now() + 600_000,
  interval: 1,
};

/** A machine where nothing is set up yet and Codex is on the PATH; commands change it as the desktop would. */
function newUsersDesktop() {
  const machine = signedOut();
  machine.setup.agents[0]!.installed = true;
  const joined = signedIn();
  const polls = ["pending", "complete"];
  return fakeDesktop({
    desktop_snapshot: () => ({ result: structuredClone(machine) }),
    sign_in_start: () => ({ result: login }),
    open_url: () => ({ result: null }),
    sign_in_poll: () => {
      const state = polls.shift()!;
      if (state === "complete") {
        machine.account.user = joined.account.user;
        machine.workspace = { ...joined.workspace, selectedId: null, current: null };
      }
      return { result: state };
    },
    install_cli: () => {
      machine.setup.cli = { installed: true, path: "/home/ada/.local/bin/tessarin", shadowedBy: null, error: null };
      return { result: { path: machine.setup.cli.path } };
    },
    install_integrations: () => {
      machine.setup.agents[0]!.mcpInstalled = true;
      return { result: null };
    },
    select_workspace: ({ workspaceId }) => {
      machine.workspace.selectedId = workspaceId as string;
      machine.workspace.current = joined.workspace.memberships.find((w) => w.id === workspaceId)!;
      return { result: null };
    },
  });
}

it("walks a new user through the four steps to the dashboard", async () => {
  const desktop = newUsersDesktop();
  render(<App commands={desktop.commands} />);
  await elapse(0);
  expect(currentStep()).toBe("Sign in");

  await click("Sign in");
  expect(desktop.calls("open_url")).toEqual([{ url: login.verificationUriComplete }]);
  expect(screen.getByText("WXYZ-1234")).toBeTruthy();
  await click("Open browser");
  expect(desktop.calls("open_url").at(-1)).toEqual({ url: login.verificationUri });
  await elapse(2000);
  expect(desktop.calls("sign_in_poll")).toHaveLength(2);
  expect(screen.queryByText("WXYZ-1234")).toBeNull();
  expect(within(step("Sign in")).getByText("Ada Lovelace")).toBeTruthy();
  expect(currentStep()).toBe("Install the CLI");

  await click("Install CLI");
  expect(within(step("Install the CLI")).getByText("/home/ada/.local/bin/tessarin")).toBeTruthy();
  expect(currentStep()).toBe("Connect your agents");
  expect(within(step("Connect your agents")).getByText("Codex: detected")).toBeTruthy();

  await click("Answer pings read-only", "checkbox");
  await click("Connect agents");
  expect(desktop.calls("install_integrations")).toEqual([
    {
      request: {
        integrations: { installMcp: true, installSkills: true },
        policy: { readOnly: false, networkAccess: false },
      },
    },
  ]);
  expect(within(step("Connect your agents")).getByText("Codex: connected")).toBeTruthy();
  expect(currentStep()).toBe("Create or join a workspace");
  // The wizard offers the workspaces to choose from, never the form that creates one.
  expect(screen.queryByPlaceholderText("New workspace name")).toBeNull();

  const row = screen.getByText("Analytical Engine").closest<HTMLElement>(".row")!;
  await act(async () => within(row).getByRole("button", { name: "Select" }).click());
  await elapse(0);
  expect(desktop.calls("select_workspace")).toEqual([{ workspaceId: "ws_team" }]);
  expect(within(step("Create or join a workspace")).getByText("Analytical Engine · 3 members")).toBeTruthy();
  expect(currentStep()).toBeUndefined();

  await click("Open dashboard");
  expect(screen.getByRole("tablist")).toBeTruthy();
});

it("stays on the current step with its error when an action fails", async () => {
  const desktop = fakeDesktop({
    desktop_snapshot: () => ({ result: { ...signedIn(), setup: signedOut().setup } }),
    install_cli: () => ({
      error: { operation: "install_cli", message: "Could not read bundled CLI /opt/tessarin.", retryable: false },
    }),
  });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  await click("Install CLI");
  expect(currentStep()).toBe("Install the CLI");
  expect(within(step("Install the CLI")).getByText("Could not read bundled CLI /opt/tessarin.")).toBeTruthy();
});

function withSetup(edit: (snapshot: DesktopSnapshot) => void): DesktopSnapshot {
  const snapshot = signedIn();
  snapshot.workspace.current = null;
  edit(snapshot);
  return snapshot;
}

it.each<[string, DesktopSnapshot, { done: boolean; reconfigure: boolean; summary: string }]>([
  [
    "no agent tool detected",
    withSetup((s) => s.setup.agents.forEach((agent) => (agent.installed = agent.mcpInstalled = false))),
    { done: true, reconfigure: false, summary: "no Codex or Claude Code CLI detected" },
  ],
  [
    "every detected tool connected",
    withSetup(() => {}),
    { done: true, reconfigure: true, summary: "Codex: connected · Claude Code: connected" },
  ],
  [
    "a detected tool not connected",
    withSetup((s) => (s.setup.agents[1]!.mcpInstalled = false)),
    { done: false, reconfigure: false, summary: "Codex: connected · Claude Code: detected" },
  ],
])("counts the agents step with %s", async (_case, snapshot, expected) => {
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: snapshot }) });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  const agents = step("Connect your agents");
  expect(agents.querySelector(".step-marker")?.textContent).toBe(expected.done ? "✓" : "○");
  expect(within(agents).getByText(expected.summary)).toBeTruthy();
  expect(within(agents).queryByRole("button", { name: "Reconfigure" }) !== null).toBe(expected.reconfigure);
});

it("warns of a shadowed tool on a done step and keeps notes off the steps still to do", async () => {
  const snapshot = signedOut();
  snapshot.setup.cli = {
    installed: true,
    path: "/home/ada/.local/bin/tessarin",
    shadowedBy: "/usr/bin/tessarin",
    error: null,
  };
  snapshot.workspace.error = "Connecting to tessarin timed out.";
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: snapshot }) });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  expect(currentStep()).toBe("Sign in");
  expect(within(step("Install the CLI")).getByText("/usr/bin/tessarin resolves first on your PATH.")).toBeTruthy();
  expect(within(step("Install the CLI")).getByRole("button", { name: "Reinstall" })).toBeTruthy();
  // The workspace error stands above the wizard as an issue, not on the step still to do.
  expect(within(step("Create or join a workspace")).queryByText("Connecting to tessarin timed out.")).toBeNull();
  expect(screen.getByRole("alert").textContent).toBe("Connecting to tessarin timed out.");
});

it("keeps a skipped wizard closed until setup is done, and opens it when setup is needed again", async () => {
  const answers = [signedOut(), signedOut(), signedIn(), signedOut()];
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: answers.shift() ?? signedOut() }) });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  await click("Skip for now");
  expect(screen.queryByRole("heading", { name: "Set up tessarin" })).toBeNull();
  await elapse(3000);
  expect(screen.queryByRole("heading", { name: "Set up tessarin" })).toBeNull();
  await elapse(3000);
  expect(screen.queryByRole("heading", { name: "Set up tessarin" })).toBeNull();
  await elapse(3000);
  expect(screen.getByRole("heading", { name: "Set up tessarin" })).toBeTruthy();
});

it("opens the wizard again from the Setup tab when nothing is left to do", async () => {
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: signedIn() }) });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  await act(async () => screen.getByRole("tab", { name: "Setup" }).click());
  await click("Restart setup");
  expect(currentStep()).toBeUndefined();
  expect(screen.getByRole("button", { name: "Open dashboard" })).toBeTruthy();
});
