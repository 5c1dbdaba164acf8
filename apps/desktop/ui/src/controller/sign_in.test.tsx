import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { DeviceLogin } from "../model/records";
import { fakeDesktop } from "../testing/fake_desktop";
import { signedOut } from "../testing/fixtures";
import { useDashboard } from "./use_dashboard";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const elapse = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

type Answer = { result: unknown } | { error: unknown };

/** A signed-out dashboard whose sign-in polls take `answers` in turn; the login starts at once. */
async function signingIn(answers: Answer[], login: Partial<DeviceLogin> = {}) {
  const desktop = fakeDesktop({
    desktop_snapshot: () => ({ result: signedOut() }),
    sign_in_start: () => ({
      result: {
        userCode: "WXYZ-1234",
        verificationUri: "https://auth.example.com/device",
        verificationUriComplete: "https://auth.example.com/device?code=WXYZ-1234",
        expiresAt: Date.now() + 600_000,
        interval: 1,
        ...login,
      },
    }),
    open_url: () => ({ result: null }),
    sign_in_poll: () => answers.shift() ?? { result: "pending" },
  });
  const { result } = renderHook(() => useDashboard(desktop.commands));
  await elapse(0);
  await act(() => result.current.startSignIn());
  const polls = () => desktop.calls("sign_in_poll").length;
  const snapshots = () => desktop.calls("desktop_snapshot").length;
  return { result, polls, snapshots };
}

it("waits five seconds longer after each slowdown", async () => {
  const { polls } = await signingIn([{ result: "slowdown" }, { result: "slowdown" }]);
  await elapse(1000);
  expect(polls()).toBe(1);
  await elapse(5999);
  expect(polls()).toBe(1);
  await elapse(1);
  expect(polls()).toBe(2);
  await elapse(10_999);
  expect(polls()).toBe(2);
  await elapse(1);
  expect(polls()).toBe(3);
});

it("never waits past the code's expiry", async () => {
  const { polls } = await signingIn([], { interval: 5, expiresAt: Date.now() + 1000 });
  await elapse(1000);
  expect(polls()).toBe(1);
});

it.each<[string, Answer, string | undefined, boolean]>([
  ["completes", { result: "complete" }, undefined, true],
  ["is denied", { result: "denied" }, "Sign-in was denied in the browser.", false],
  ["expires", { result: "expired" }, "The sign-in code expired. Start again.", false],
  [
    "fails for good",
    { error: { operation: "sign_in_poll", message: "WorkOS refused the code.", retryable: false } },
    "WorkOS refused the code.",
    true,
  ],
])("ends the login when it %s", async (_case, answer, error, refreshes) => {
  const { result, polls, snapshots } = await signingIn([answer]);
  const before = snapshots();
  await elapse(1000);
  expect(result.current.login).toBeNull();
  expect(result.current.errors.account).toBe(error);
  expect(snapshots() > before).toBe(refreshes);
  await elapse(5000);
  expect(polls()).toBe(1);
});

it("keeps polling after a failure worth retrying", async () => {
  const { result, polls } = await signingIn([
    { error: { operation: "sign_in_poll", message: "WorkOS timed out.", retryable: true } },
  ]);
  await elapse(1000);
  expect(result.current.errors.account).toBe("WorkOS timed out.");
  expect(result.current.login).not.toBeNull();
  await elapse(1000);
  expect(polls()).toBe(2);
});

it("ignores an answer that comes after the login was cancelled", async () => {
  let answer: (value: Answer) => void = () => {};
  const desktop = fakeDesktop({
    desktop_snapshot: () => ({ result: signedOut() }),
    sign_in_start: () => ({
      result: { userCode: "A", verificationUri: "u", verificationUriComplete: "u", expiresAt: Date.now() + 60_000, interval: 1 },
    }),
    open_url: () => ({ result: null }),
    sign_in_cancel: () => ({ result: null }),
    sign_in_poll: () => new Promise((resolve) => (answer = resolve)),
  });
  const { result } = renderHook(() => useDashboard(desktop.commands));
  await elapse(0);
  await act(() => result.current.startSignIn());
  await elapse(1000);
  await act(() => result.current.cancelSignIn());
  expect(result.current.login).toBeNull();
  answer({ result: "denied" });
  await elapse(0);
  expect(result.current.errors.account).toBeUndefined();
});
