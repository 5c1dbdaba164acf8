import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { DeviceLogin, DeviceLoginState } from "../model/records";
import { fakeDesktop } from "../testing/fake_desktop";
import { deviceLogin, signedOut } from "../testing/fixtures";
import { elapse, fakeTimersPerTest } from "../testing/timers";
import { useDashboard } from "./use_dashboard";

const start = Date.UTC(2026, 0, 5, 9, 0, 0);
// Long enough that the three-second snapshot poll never matters to these tests.
const timings = { pollMs: 3_600_000, clockMs: 3_600_000 };

fakeTimersPerTest(start);

type PollAnswer = DeviceLoginState | { error: unknown };

/**
 * A dashboard whose sign-in starts with `login` (expiring `expiresInMs` from now) and whose polls
 * answer from `answers` in turn, then "pending". `pollTimes` holds when each poll came.
 */
async function signingIn(answers: PollAnswer[], login: Partial<DeviceLogin> = {}, expiresInMs = 600_000) {
  const pollTimes: number[] = [];
  const desktop = fakeDesktop({
    desktop_snapshot: () => ({ result: signedOut() }),
    sign_in_start: () => ({ result: { ...deviceLogin(), expiresAt: Date.now() + expiresInMs, ...login } }),
    open_url: () => ({ result: null }),
    sign_in_poll: () => {
      pollTimes.push(Date.now() - start);
      const answer = answers.shift() ?? "pending";
      return typeof answer === "string" ? { result: answer } : answer;
    },
    sign_in_cancel: () => ({ result: null }),
  });
  const hook = renderHook(() => useDashboard(desktop.commands, timings));
  await elapse(0);
  await act(() => hook.result.current.signIn.start());
  return { desktop, hook, pollTimes };
}

describe("the sign-in timer", () => {
  it("opens the confirmation page and polls at the server's interval while the code is pending", async () => {
    const { desktop, hook, pollTimes } = await signingIn([]);
    expect(desktop.calls("open_url")).toEqual([{ url: deviceLogin().verificationUriComplete }]);
    await elapse(15_000);
    expect(pollTimes).toEqual([5000, 10_000, 15_000]);
    expect(hook.result.current.signIn.login?.userCode).toBe("QWXR-TZLM");
  });

  it("waits five seconds longer after each slowdown, for the rest of the login", async () => {
    const { pollTimes } = await signingIn(["slowdown", "pending", "slowdown"]);
    await elapse(60_000);
    // 5 s, then 10 s, 10 s, then 15 s each.
    expect(pollTimes).toEqual([5000, 15_000, 25_000, 40_000, 55_000]);
  });

  it("treats an interval below one second as one second", async () => {
    const { pollTimes } = await signingIn([], { interval: 0 });
    await elapse(3000);
    expect(pollTimes).toEqual([1000, 2000, 3000]);
  });

  it("never waits past the code's expiry", async () => {
    const { pollTimes } = await signingIn(["pending", "expired"], {}, 6000);
    await elapse(20_000);
    // The second wait is cut to the one second left.
    expect(pollTimes).toEqual([5000, 6000]);
  });

  it.each([
    ["complete", null, true],
    ["denied", "Sign-in was denied in the browser.", false],
    ["expired", "The sign-in code expired. Start again.", false],
  ] as const)("ends the login on %s", async (answer, error, refreshes) => {
    const { desktop, hook, pollTimes } = await signingIn([answer]);
    const snapshotsBefore = desktop.calls("desktop_snapshot").length;
    await elapse(30_000);
    expect(pollTimes).toEqual([5000]);
    expect(hook.result.current.signIn.login).toBeNull();
    expect(hook.result.current.errors.account).toBe(error ?? undefined);
    expect(desktop.calls("desktop_snapshot").length > snapshotsBefore).toBe(refreshes);
  });

  it("keeps polling after a retryable rejection, showing its text meanwhile", async () => {
    const failure = { operation: "sign_in_poll", message: "Failed to reach WorkOS.", retryable: true };
    const { hook, pollTimes } = await signingIn([{ error: failure }]);
    await elapse(5000);
    expect(hook.result.current.errors.account).toBe("Failed to reach WorkOS.");
    await elapse(5000);
    expect(pollTimes).toEqual([5000, 10_000]);
    expect(hook.result.current.signIn.login).not.toBeNull();
  });

  it.each([
    ["without retryable true", { operation: "sign_in_poll", message: "No sign-in is in progress.", retryable: false }, 600_000],
    ["once the code has expired", { operation: "sign_in_poll", message: "Failed to reach WorkOS.", retryable: true }, 5000],
  ])("ends the login and refreshes after a rejection %s", async (_case, failure, expiresInMs) => {
    const { desktop, hook, pollTimes } = await signingIn([{ error: failure }], {}, expiresInMs);
    const snapshotsBefore = desktop.calls("desktop_snapshot").length;
    await elapse(30_000);
    expect(pollTimes).toEqual([5000]);
    expect(hook.result.current.signIn.login).toBeNull();
    expect(hook.result.current.errors.account).toBe(failure.message);
    expect(desktop.calls("desktop_snapshot").length).toBe(snapshotsBefore + 1);
  });

  it("ignores the answer of a poll for a login cancelled meanwhile, and stops polling", async () => {
    let answer: (state: { result: DeviceLoginState }) => void = () => {};
    const desktop = fakeDesktop({
      desktop_snapshot: () => ({ result: signedOut() }),
      sign_in_start: () => ({ result: deviceLogin() }),
      open_url: () => ({ result: null }),
      sign_in_poll: () => new Promise((resolve) => (answer = resolve)),
      sign_in_cancel: () => ({ result: null }),
    });
    const hook = renderHook(() => useDashboard(desktop.commands, timings));
    await elapse(0);
    await act(() => hook.result.current.signIn.start());
    await elapse(5000);
    expect(desktop.calls("sign_in_poll")).toHaveLength(1);

    await act(() => hook.result.current.signIn.cancel());
    answer({ result: "denied" });
    await elapse(60_000);
    expect(desktop.calls("sign_in_cancel")).toEqual([{}]);
    expect(hook.result.current.errors.account).toBeUndefined();
    expect(desktop.calls("sign_in_poll")).toHaveLength(1);
  });
});
