import { act, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import type { DesktopSnapshot } from "../model/records";
import { fakeDesktop } from "../testing/fake_desktop";
import { busyWorkspace, busyWorkspaceTime } from "../testing/fixtures";
import { renders, resetRenders } from "../testing/render_counts";
import { elapse, fakeTimersPerTest } from "../testing/timers";
import { App } from "./app";

// Each view counts its own draws; what the page shows is unchanged.
const { counting } = vi.hoisted(() => ({
  counting: (names: string[]) => async (load: () => Promise<Record<string, unknown>>) => {
    const { countRenders } = await import("../testing/render_counts");
    return countRenders(await load(), names);
  },
}));
vi.mock("./header", counting(["Header"]));
vi.mock("./status_indicator", counting(["StatusIndicator"]));
vi.mock("./update_banner", counting(["UpdateBanner"]));
vi.mock("./footer", counting(["Footer"]));
vi.mock("../views/live/live_tab", counting(["LiveTab"]));
vi.mock("../views/live/activity_graph", counting(["ActivityGraph"]));
vi.mock("../views/live/exchange_list", counting(["ExchangeList"]));
vi.mock("../views/live/failed_messages", counting(["FailedMessages"]));
vi.mock("../views/agents/agents_tab", counting(["AgentsTab"]));
vi.mock("../views/setup/setup_tab", counting(["SetupTab"]));

fakeTimersPerTest(busyWorkspaceTime);
beforeEach(resetRenders);

/** The page answering every poll with `answer()`, shown on `tab` after the first poll. */
async function showTab(tab: string, answer: () => DesktopSnapshot = busyWorkspace) {
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: answer() }) });
  render(<App commands={desktop.commands} />);
  await elapse(0);
  act(() => screen.getByRole("tab", { name: tab }).click());
  resetRenders();
  return desktop;
}

const firstAge = () => document.querySelector(".activity-row time")?.textContent;

it.each(["Live", "Agents", "Setup"])(
  "draws nothing on the %s tab when the clock ticks and an unchanged poll comes",
  async (tab) => {
    const desktop = await showTab(tab);
    await elapse(1000);
    expect(Object.fromEntries(renders)).toEqual({});

    await elapse(2000);
    expect(desktop.calls("desktop_snapshot")).toHaveLength(2);
    expect(Object.fromEntries(renders)).toEqual({});
  },
);

it("moves the exchanges' ages with the clock without drawing the views again", async () => {
  await showTab("Live");
  expect(firstAge()).toBe("30s ago");
  await elapse(1000);
  expect(firstAge()).toBe("31s ago");
  expect(Object.fromEntries(renders)).toEqual({});
});

it("draws again only the views whose part of the snapshot changed", async () => {
  let polls = 0;
  await showTab("Live", () => {
    const snapshot = busyWorkspace();
    if (++polls > 1) snapshot.update.ready = "0.16.0";
    return snapshot;
  });
  await elapse(3000);
  expect(screen.getByText("Update v0.16.0 is downloaded and verified.")).toBeTruthy();
  expect(renders.get("UpdateBanner")).toBe(1);
  for (const view of ["LiveTab", "ActivityGraph", "ExchangeList", "FailedMessages", "Footer"]) {
    expect(renders.get(view), view).toBeUndefined();
  }
});
