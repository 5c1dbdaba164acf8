import { act, render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { App } from "../../frame/app";
import { fakeDesktop } from "../../testing/fake_desktop";
import { agentsPage2, busyWorkspace, signedIn } from "../../testing/fixtures";
import { elapse, fakeTimersPerTest } from "../../testing/timers";

fakeTimersPerTest();

async function showAgents(answer: (cursor: unknown) => unknown) {
  const desktop = fakeDesktop({
    desktop_snapshot: ({ agentCursor }) => ({ result: answer(agentCursor) }),
  });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  act(() => screen.getByRole("tab", { name: "Agents" }).click());
  return desktop;
}

const rows = () => [...document.querySelectorAll(".agent-row")].map((row) => row.textContent);
const pager = () =>
  [...document.querySelectorAll(".pager button")].map((button) => button.textContent);

it("pages through the agents, fetching each page at once", async () => {
  const desktop = await showAgents((cursor) =>
    cursor === "cursor-2" ? { ...busyWorkspace(), ...agentsPage2() } : busyWorkspace(),
  );
  expect(rows()).toEqual([
    "plannerSketching the mill · /home/ada/engine",
    "reviewerReading the carry mechanism · /home/ada/engine",
    "builderBuilds what is planned · /home/ada/engine",
  ]);
  expect(pager()).toEqual(["Next page"]);

  await act(() => screen.getByRole("button", { name: "Next page" }).click());
  await elapse(0);
  expect(desktop.calls("desktop_snapshot").at(-1)).toEqual({ agentCursor: "cursor-2" });
  expect(rows()).toEqual([
    "auditorChecks the accounts · /home/ada/ledger",
    "scribeKeeps the notes",
  ]);
  expect(pager()).toEqual(["First page"]);

  await act(() => screen.getByRole("button", { name: "First page" }).click());
  await elapse(0);
  expect(desktop.calls("desktop_snapshot").at(-1)).toEqual({ agentCursor: null });
  expect(pager()).toEqual(["Next page"]);
});

it("says so when the page holds no agents", async () => {
  await showAgents(() => ({ ...signedIn(), agents: [], agentsCursor: null }));
  expect(screen.getByText("No active agents on this page.")).toBeTruthy();
  expect(pager()).toEqual([]);
});
