import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../../frame/app";
import type { DesktopSnapshot } from "../../model/records";
import { fakeDesktop } from "../../testing/fake_desktop";
import { deviceLogin, signedIn, signedOut } from "../../testing/fixtures";
import { elapse, fakeTimersPerTest } from "../../testing/timers";

fakeTimersPerTest();
afterEach(() => {
  vi.unstubAllEnvs();
});

const click = async (name: string, role: "button" | "checkbox" = "button") => {
  await act(async () => screen.getByRole(role, { name }).click());
  await elapse(0);
};
const panelText = () => screen.getByRole("tabpanel").textContent;

type Answers = Parameters<typeof fakeDesktop>[0];

/** The app on its Setup tab, the snapshot answered by `snapshot`. */
async function openSetup(answers: Answers, snapshot: () => DesktopSnapshot = signedIn) {
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: snapshot() }), ...answers });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  // The tab's name carries its issue count.
  await act(async () => screen.getByRole("tab", { name: /^Setup/ }).click());
  return desktop;
}

const edited = (edit: (snapshot: DesktopSnapshot) => void) => () => {
  const snapshot = signedIn();
  edit(snapshot);
  return snapshot;
};

it.each<[string, () => DesktopSnapshot, string]>([
  ["no policy reported", edited((s) => (s.daemon.effectivePolicy = null)), "Current responses: not yet confirmed by the supervisor."],
  ["a read-only policy without network", signedIn, "Current responses: read only, network blocked."],
  [
    "workspace writes with network",
    edited((s) => (s.daemon.effectivePolicy = { readOnly: false, networkAccess: true })),
    "Current responses: workspace writes, network allowed.",
  ],
])("states the supervisor's responses with %s", async (_case, snapshot, text) => {
  await openSetup({}, snapshot);
  expect(screen.getByText(text)).toBeTruthy();
});

it("describes the tool and each agent tool's integration", async () => {
  await openSetup(
    {},
    edited((s) => {
      s.setup.cli.shadowedBy = "/usr/bin/tessarin";
      s.setup.agents[1]!.skillInstalled = false;
    }),
  );
  expect(panelText()).toContain("Command line · /home/ada/.local/bin/tessarin");
  expect(screen.getByRole("button", { name: "Reinstall CLI" })).toBeTruthy();
  expect(screen.getByText("Add the CLI’s directory to your shell PATH.")).toBeTruthy();
  expect(screen.getByText("/usr/bin/tessarin resolves before /home/ada/.local/bin/tessarin.").className).toBe(
    "error-line",
  );
  const note = (name: string) => screen.getByRole("checkbox", { name, description: /./ }).getAttribute("aria-describedby");
  expect(document.getElementById(note("MCP server entry")!)?.textContent).toBe("Codex: ready · Claude Code: ready");
  expect(document.getElementById(note("tessarin skill")!)?.textContent).toBe("Codex: ready · Claude Code: missing");
});

it("sends the integration form as edited when agents are configured", async () => {
  const desktop = await openSetup({ install_integrations: () => ({ result: null }) });
  await click("tessarin skill", "checkbox");
  await click("Allow network in responses", "checkbox");
  await click("Configure agents");
  expect(desktop.calls("install_integrations")).toEqual([
    {
      request: {
        integrations: { installMcp: true, installSkills: false },
        policy: { readOnly: true, networkAccess: true },
      },
    },
  ]);
});

it("turns launch at login off at once, and shows a failure in the setup slot", async () => {
  const desktop = await openSetup({
    set_autostart: () => ({ error: { operation: "set_autostart", message: "No autostart folder.", retryable: false } }),
  });
  await click("Launch at login", "checkbox");
  expect(desktop.calls("set_autostart")).toEqual([{ enabled: false }]);
  expect(screen.getByText("No autostart folder.").className).toBe("error-line");
  expect((screen.getByRole("checkbox", { name: "Launch at login" }) as HTMLInputElement).checked).toBe(true);
});

describe("diagnostics", () => {
  it.each<[string, string | null, string, string | null]>([
    ["a saved export", "/home/ada/tessarin-logs-20270101.zip", "help@example.com", "Logs saved to /home/ada/tessarin-logs-20270101.zip. Send this file to help@example.com."],
    ["a saved export in a build without a support address", "/home/ada/logs.zip", "", "Logs saved to /home/ada/logs.zip."],
    ["a cancelled export", null, "help@example.com", null],
  ])("after %s", async (_case, path, support, line) => {
    vi.stubEnv("VITE_TESSARIN_SUPPORT_ADDRESS", support);
    const desktop = await openSetup({ export_logs: () => ({ result: path }) });
    await click("Export logs");
    expect(desktop.calls("export_logs")).toHaveLength(1);
    expect(screen.queryByText(/^Logs saved to/)?.textContent ?? null).toBe(line);
  });
});

describe("the clean uninstall", () => {
  const report = {
    scope: "user",
    removed: ["/home/ada/.local/share/tessarin", "/home/ada/.local/bin/tessarin"],
    preserved: [],
    warnings: ["Could not disable launch at login: busy"],
  };

  it("shows only the report after it worked, and stops polling", async () => {
    const desktop = await openSetup({
      uninstall_tessarin: () => ({ result: report }),
      quit_after_uninstall: () => ({ error: "The uninstall has not completed." }),
    });
    await click("Uninstall tessarin");
    expect(
      screen.getByText("Permanently remove the app, CLI, local state, credentials, MCP entries, and skills?"),
    ).toBeTruthy();
    await click("Confirm uninstall");
    expect(screen.getByRole("heading", { name: "Uninstall report" })).toBeTruthy();
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(screen.getByText("Could not disable launch at login: busy").className).toBe("error-line");
    expect(screen.getByText("/home/ada/.local/bin/tessarin")).toBeTruthy();
    expect(screen.getByText("None.")).toBeTruthy();

    const polled = desktop.calls("desktop_snapshot").length;
    await elapse(9000);
    expect(desktop.calls("desktop_snapshot")).toHaveLength(polled);

    await click("Quit tessarin");
    expect(desktop.calls("quit_after_uninstall")).toHaveLength(1);
    expect(screen.getByText("Could not quit: The uninstall has not completed.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Uninstall report" })).toBeTruthy();
  });

  it("keeps the dashboard polling after it failed", async () => {
    let fail: (answer: { error: unknown }) => void = () => {};
    const desktop = await openSetup({
      uninstall_tessarin: () => new Promise((resolve) => (fail = resolve)),
    });
    await click("Uninstall tessarin");
    await click("Confirm uninstall");
    expect(screen.getByRole("button", { name: "Uninstalling tessarin…" })).toBeTruthy();
    const polled = desktop.calls("desktop_snapshot").length;
    await elapse(6000);
    expect(desktop.calls("desktop_snapshot")).toHaveLength(polled);

    fail({ error: { operation: "uninstall_tessarin", message: "The daemon did not stop.", retryable: false } });
    await elapse(0);
    expect(screen.getByText("Clean uninstall failed: The daemon did not stop.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Confirm uninstall" })).toBeTruthy();
    await elapse(3000);
    expect(desktop.calls("desktop_snapshot").length).toBeGreaterThan(polled);
  });

  // Whichever label it shows, the one button that starts the uninstall.
  const confirmButton = () =>
    screen.getByRole("button", { name: /^(Confirm uninstall|Uninstalling tessarin…)$/ }) as HTMLButtonElement;

  const nothing = async () => {};
  it.each<[string, () => Promise<void>, () => Promise<void>]>([
    ["clicked while it runs", nothing, () => click("Configure agents")],
    ["that started before it and ends while it runs", () => click("Export logs"), nothing],
  ])("lets no second one start after a Setup action %s", async (_case, before, during) => {
    let settleExport = () => {};
    const desktop = await openSetup({
      uninstall_tessarin: () => new Promise(() => {}),
      install_integrations: () => ({ result: null }),
      export_logs: () => new Promise((resolve) => (settleExport = () => resolve({ result: null }))),
    });
    await before();
    await click("Uninstall tessarin");
    await click("Confirm uninstall");
    await during();
    settleExport();
    await elapse(0);
    expect(desktop.calls("install_integrations")).toEqual([]);

    await act(async () => confirmButton().click());
    await elapse(0);
    expect(desktop.calls("uninstall_tessarin")).toHaveLength(1);
    expect(confirmButton().textContent).toBe("Uninstalling tessarin…");
    expect(confirmButton().disabled).toBe(true);
  });

  it("forgets a sign-in code held when it starts, and polls for it no more", async () => {
    const desktop = fakeDesktop({
      desktop_snapshot: () => ({ result: signedOut() }),
      sign_in_start: () => ({ result: { ...deviceLogin(), expiresAt: Date.now() + 600_000 } }),
      open_url: () => ({ result: null }),
      sign_in_poll: () => ({ result: "pending" }),
      uninstall_tessarin: () => ({
        error: { operation: "uninstall_tessarin", message: "The daemon did not stop.", retryable: false },
      }),
    });
    render(<App commands={desktop.commands} />);
    await elapse(0);
    await click("Sign in");
    expect(screen.getByText(deviceLogin().userCode)).toBeTruthy();
    await click("Skip for now");
    await act(async () => screen.getByRole("tab", { name: /^Setup/ }).click());
    await click("Uninstall tessarin");
    await click("Confirm uninstall");
    const polls = desktop.calls("sign_in_poll").length;
    await elapse(30_000);
    expect(desktop.calls("sign_in_poll")).toHaveLength(polls);
    await act(async () => screen.getByRole("tab", { name: "Workspace" }).click());
    expect(screen.queryByText(deviceLogin().userCode)).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
  });
});
