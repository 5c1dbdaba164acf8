import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopSnapshot } from "../model/records";
import { fakeDesktop } from "../testing/fake_desktop";
import { signedIn, signedOut } from "../testing/fixtures";
import { mergeSnapshot } from "./merge";
import { useDashboard } from "./use_dashboard";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** Lets timers due within `ms` fire and every answer they started settle. */
const elapse = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function withWorkspace(edit: (snapshot: DesktopSnapshot) => void): DesktopSnapshot {
  const snapshot = signedIn();
  edit(snapshot);
  return snapshot;
}

const unavailable = (snapshot: DesktopSnapshot) => {
  snapshot.workspace.available = false;
  snapshot.workspace.current = null;
  snapshot.workspace.memberships = [];
  snapshot.workspace.error = "Connecting to tessarin timed out.";
};

describe("merging a snapshot", () => {
  const previous = signedIn();
  it.each([
    ["a failed workspace read for the same user and selection", true, unavailable],
    [
      "a failed workspace read for another user",
      false,
      (s: DesktopSnapshot) => {
        unavailable(s);
        s.account.user = { id: "user_02", email: "b@example.com", name: null };
      },
    ],
    [
      "a failed workspace read for another selection",
      false,
      (s: DesktopSnapshot) => {
        unavailable(s);
        s.workspace.selectedId = "ws_personal";
      },
    ],
    ["a workspace read that worked", false, (s: DesktopSnapshot) => (s.workspace.memberships = [])],
  ] as const)("after %s: the last workspace is kept (%s)", (_case, keeps, edit) => {
    const next = withWorkspace(edit);
    const merged = mergeSnapshot(previous, next);
    expect(merged.workspace.current).toEqual(keeps ? previous.workspace.current : next.workspace.current);
    expect(merged.workspace.memberships).toEqual(
      keeps ? previous.workspace.memberships : next.workspace.memberships,
    );
    expect(merged.workspace.error).toBe(next.workspace.error);
    expect(merged.daemon).toBe(next.daemon);
  });

  it("takes the first snapshot as it is", () => {
    const first = withWorkspace(unavailable);
    expect(mergeSnapshot(null, first)).toBe(first);
  });
});

describe("polling", () => {
  it("asks at once, then every three seconds, never two at once", async () => {
    let answer: (value: { result: unknown }) => void = () => {};
    const desktop = fakeDesktop({
      desktop_snapshot: () => new Promise((resolve) => (answer = resolve)),
    });
    renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    expect(desktop.calls("desktop_snapshot")).toHaveLength(1);
    await elapse(9000);
    expect(desktop.calls("desktop_snapshot")).toHaveLength(1);
    answer({ result: signedIn() });
    await elapse(3000);
    expect(desktop.calls("desktop_snapshot")).toHaveLength(2);
  });

  it("keeps the last workspace on screen when the next read of it fails", async () => {
    const answers = [signedIn(), withWorkspace(unavailable)];
    const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: answers.shift() ?? signedIn() }) });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(3000);
    expect(result.current.snapshot?.workspace.current?.name).toBe("Analytical Engine");
    expect(result.current.snapshot?.workspace.error).toBe("Connecting to tessarin timed out.");
  });

  it("goes back to the first page of agents when the selected workspace changes", async () => {
    const answers = [signedIn(), withWorkspace((s) => (s.workspace.selectedId = "ws_personal"))];
    const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: answers.shift() ?? signedIn() }) });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    act(() => result.current.setAgentCursor("cursor-2"));
    await elapse(0);
    expect(result.current.agentCursor).toBeNull();
    await elapse(0);
    expect(desktop.calls("desktop_snapshot").map((args) => args)).toEqual([
      { agentCursor: null },
      { agentCursor: "cursor-2" },
      { agentCursor: null },
    ]);
  });

  it("shows a failed refresh as the status error until a refresh works", async () => {
    const answers: unknown[] = [
      { error: { operation: "desktop_snapshot", message: "config.toml is not TOML.", retryable: false } },
      { result: signedOut() },
    ];
    const desktop = fakeDesktop({ desktop_snapshot: () => answers.shift() as { result: unknown } });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    expect(result.current.errors.status).toBe("Status refresh failed: config.toml is not TOML.");
    expect(result.current.snapshot).toBeNull();
    await elapse(3000);
    expect(result.current.errors.status).toBeUndefined();
    expect(result.current.wizard).toBe("open");
  });

  it("copies the saved policy into the integration form once", async () => {
    const answers = [
      withWorkspace((s) => (s.policy = { readOnly: false, networkAccess: true })),
      withWorkspace((s) => (s.policy = { readOnly: true, networkAccess: false })),
    ];
    const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: answers.shift() ?? signedIn() }) });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(3000);
    expect(result.current.snapshot?.policy.readOnly).toBe(true);
    expect(result.current.integrationForm.policy).toEqual({ readOnly: false, networkAccess: true });
  });
});

describe("the action runner", () => {
  it("refuses a second action while one runs, and refreshes after the first", async () => {
    let finish: () => void = () => {};
    const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: signedIn() }) });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    const second = vi.fn(async () => null);

    let first!: Promise<boolean>;
    act(() => {
      first = result.current.run("setup", "restart", () => new Promise<void>((done) => (finish = done)));
    });
    expect(result.current.busy).toBe("restart");
    let refused!: boolean;
    await act(async () => {
      refused = await result.current.run("workspace", "workspace-select", second);
    });
    expect(refused).toBe(false);
    expect(second).not.toHaveBeenCalled();
    expect(result.current.busy).toBe("restart");

    finish();
    await act(async () => {
      await expect(first).resolves.toBe(true);
    });
    expect(result.current.busy).toBeNull();
    expect(desktop.calls("desktop_snapshot")).toHaveLength(2);
  });

  it("refuses every action, and a second uninstall, while the clean uninstall runs", async () => {
    const desktop = fakeDesktop({
      desktop_snapshot: () => ({ result: signedIn() }),
      uninstall_tessarin: () => new Promise(() => {}),
    });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    const action = vi.fn(async () => null);

    act(() => void result.current.uninstall());
    let ran!: boolean;
    await act(async () => {
      ran = await result.current.run("setup", "restart", action);
    });
    act(() => void result.current.uninstall());
    await elapse(0);
    expect(ran).toBe(false);
    expect(action).not.toHaveBeenCalled();
    expect(desktop.calls("uninstall_tessarin")).toHaveLength(1);
    expect(result.current.busy).toBe("uninstall");
  });

  it("fetches the first page of agents after a workspace action", async () => {
    const desktop = fakeDesktop({
      desktop_snapshot: () => ({ result: signedIn() }),
      select_workspace: () => ({ result: null }),
    });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    act(() => result.current.setAgentCursor("cursor-2"));
    await elapse(0);
    await act(() =>
      result.current.run("workspace", "workspace-select", () =>
        desktop.commands.selectWorkspace("ws_personal"),
      ),
    );
    expect(desktop.calls("desktop_snapshot").at(-1)).toEqual({ agentCursor: null });
    expect(result.current.agentCursor).toBeNull();
  });

  it("leaves only the command error's message in the action's slot", async () => {
    const desktop = fakeDesktop({
      desktop_snapshot: () => ({ result: signedIn() }),
      apply_update: () => ({
        error: { operation: "apply_update", message: "The update could not be installed.", retryable: false },
      }),
    });
    const { result } = renderHook(() => useDashboard(desktop.commands));
    await elapse(0);
    let ran!: boolean;
    await act(async () => {
      ran = await result.current.run("status", "update-apply", () => desktop.commands.applyUpdate());
    });
    expect(ran).toBe(false);
    expect(result.current.errors.status).toBe("The update could not be installed.");
    expect(result.current.busy).toBeNull();
  });
});
