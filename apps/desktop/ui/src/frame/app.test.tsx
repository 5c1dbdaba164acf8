import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { fakeDesktop } from "../testing/fake_desktop";
import { signedIn, signedOut } from "../testing/fixtures";
import { App } from "./app";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

it("walks a signed-out user into setup, and skipping it shows the tabs", async () => {
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: signedOut() }) });
  render(<App commands={desktop.commands} />);
  await settle();
  expect(screen.getByRole("heading", { name: "Set up tessarin" })).toBeTruthy();
  expect(screen.queryByRole("tablist")).toBeNull();
  const current = document.querySelector('[aria-current="step"]');
  expect(current?.textContent).toContain("Sign in");
  expect(screen.getByText("v0.14.0")).toBeTruthy();

  act(() => screen.getByRole("button", { name: "Skip for now" }).click());
  expect(within(screen.getByRole("status")).getByText("Not signed in")).toBeTruthy();
  expect(screen.getByRole("tabpanel").textContent).toBe("Sign in and choose a workspace first.");
});

it("shows a synced workspace, switches tabs and runs the update through the runner", async () => {
  const desktop = fakeDesktop({
    desktop_snapshot: () => ({ result: signedIn() }),
    apply_update: () => new Promise(() => {}),
  });
  render(<App commands={desktop.commands} />);
  await settle();
  expect(within(screen.getByRole("status")).getByText("Synced")).toBeTruthy();
  expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Live");

  act(() => screen.getByRole("tab", { name: "Setup" }).click());
  expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe("tab-setup");

  expect(screen.getByText("Update v0.15.0 is downloaded and verified.")).toBeTruthy();
  await act(async () => screen.getByRole("button", { name: "Restart to update" }).click());
  expect(screen.getByRole("button", { name: "Restarting…" })).toBeTruthy();
  expect(desktop.calls("apply_update")).toEqual([{}]);
});

it.each([
  ["an exchange that started a minute ago", 60_000, true],
  ["an exchange that started sixteen minutes ago", 16 * 60_000, false],
])("blinks the Live tab for %s while another tab shows", async (_case, age, blinks) => {
  const snapshot = signedIn();
  vi.setSystemTime(snapshot.activity[0]!.at + age);
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: snapshot }) });
  render(<App commands={desktop.commands} />);
  await settle();
  expect(screen.queryByRole("img", { name: "active" })).toBeNull();
  act(() => screen.getByRole("tab", { name: "Agents" }).click());
  expect(screen.queryByRole("img", { name: "active" }) !== null).toBe(blinks);
});
