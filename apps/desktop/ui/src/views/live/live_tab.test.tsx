import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Commands } from "../../bridge";
import { App } from "../../frame/app";
import type { DesktopSnapshot } from "../../model/records";
import { activityEvent, agent } from "../../testing/activity";
import { fakeDesktop } from "../../testing/fake_desktop";
import { busyWorkspace, busyWorkspaceTime, signedIn } from "../../testing/fixtures";
import { elapse, fakeTimersPerTest } from "../../testing/timers";

fakeTimersPerTest(busyWorkspaceTime);
afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

/** The page showing `snapshot` on the Live tab, as the user first sees it. */
async function showLive(
  snapshot: DesktopSnapshot,
  edit: (commands: Commands) => Commands = (c) => c,
) {
  const desktop = fakeDesktop({ desktop_snapshot: () => ({ result: snapshot }) });
  const view = render(<App commands={edit(desktop.commands)} />);
  await elapse(0);
  return { desktop, view };
}

const failedPanel = () => screen.queryByText(/needs? attention$/)?.closest("details") ?? null;
const dismissReviewer = () =>
  act(() =>
    screen.getByRole("button", { name: "Dismiss message from reviewer to planner" }).click(),
  );

describe("failed messages", () => {
  it("lists each with its route and age, and explains an unconfirmed delivery", async () => {
    await showLive(busyWorkspace());
    const panel = failedPanel()!;
    expect(panel.querySelector("summary")?.textContent).toBe("2 messages need attention");
    const pings = within(panel).getAllByRole("listitem");
    expect(pings.map((ping) => ping.querySelector("summary")?.textContent)).toEqual([
      "reviewer → planner 11m ago",
      "builder → scribe 1h ago",
    ]);
    expect(within(pings[0]!).getByText(/^Delivery is unconfirmed\./)).toBeTruthy();
    expect(within(pings[0]!).getByText("Technical details")).toBeTruthy();
    expect(within(pings[1]!).queryByText(/^Delivery is unconfirmed\./)).toBeNull();
    expect(within(pings[1]!).queryByText("Technical details")).toBeNull();
    expect(within(pings[1]!).getByRole("button", { name: /^Dismiss/ }).title).toBe(
      "Dismiss on this device",
    );
  });

  it("keeps a dismissal across a reload, for that user and workspace only", async () => {
    const first = await showLive(busyWorkspace());
    await dismissReviewer();
    expect(failedPanel()?.querySelector("summary")?.textContent).toBe("1 message needs attention");
    expect(
      JSON.parse(localStorage.getItem("tessarin:dismissed-messages:user_01:ws_team")!),
    ).toEqual(["ping_01"]);
    first.view.unmount();

    await showLive(busyWorkspace());
    expect(screen.queryByText("reviewer → planner")).toBeNull();
    expect(failedPanel()?.querySelector("summary")?.textContent).toBe("1 message needs attention");
    cleanup();

    const otherWorkspace = busyWorkspace();
    const personal = otherWorkspace.workspace.memberships[1]!;
    otherWorkspace.workspace.selectedId = personal.id;
    otherWorkspace.workspace.current = personal;
    await showLive(otherWorkspace);
    expect(failedPanel()?.querySelector("summary")?.textContent).toBe("2 messages need attention");
  });

  it("hides the panel once every message is dismissed", async () => {
    await showLive(busyWorkspace());
    await dismissReviewer();
    await act(() =>
      screen.getByRole("button", { name: "Dismiss message from builder to scribe" }).click(),
    );
    expect(failedPanel()).toBeNull();
    expect(screen.getByRole("heading", { name: "Past 15 min" })).toBeTruthy();
  });

  it("leaves the message on screen when the dismissal cannot be saved", async () => {
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    await showLive(busyWorkspace());
    await dismissReviewer();
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn’t save the dismissal on this device. Try again.",
    );
    expect(failedPanel()?.querySelector("summary")?.textContent).toBe("2 messages need attention");
  });
});

describe("recent exchanges", () => {
  it("draws the graph and lists the exchanges newest first, ages counted from the clock", async () => {
    await showLive(busyWorkspace());
    const graph = screen.getByRole("img", { name: "Recent communication between 4 agents" });
    const edges = [...graph.querySelectorAll("path.graph-edge")].map((edge) => edge.textContent);
    expect(edges).toContain("planner → builder: 1 exchange, in progress");
    expect(edges).toContain("planner → planner: 1 exchange");

    const rows = () =>
      screen.getAllByRole("listitem").filter((row) => row.classList.contains("activity-row"));
    expect(rows().map((row) => row.textContent)).toEqual([
      "plannerbuilder●30s agoAsked a question · In progress…",
      "builderreviewer●2m agoHandling a message · Handling…",
      "builderplanner✓2m agoSent an answer · Done",
      "reviewerbuilder✓5m agoSent a message · Done",
      "scribeplanner!7m agoread notes · FailedThe planner did not answer in time.",
      "plannerplanner✓9m agoSent a message · Done",
    ]);
  });

  it("shows a pushed exchange at once, follows it to its end and lets it age out", async () => {
    const quiet = signedIn();
    quiet.activity = [];
    const { desktop } = await showLive(quiet);
    expect(screen.getByText("No recent activity.")).toBeTruthy();

    const push = (phase: "started" | "completed", at: number) =>
      act(() =>
        desktop.transport.emit(
          "activity",
          JSON.stringify(
            activityEvent("push_1", at, phase, { actor: agent("planner", "codex:t1") }),
          ),
        ),
      );
    push("started", busyWorkspaceTime - 1000);
    expect(screen.getByRole("img", { name: "Recent communication between 2 agents" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "In progress…" })).toBeTruthy();
    expect(document.querySelector('.graph-node[data-active] [data-tool="codex"]')).not.toBeNull();

    push("completed", busyWorkspaceTime);
    expect(screen.getByRole("img", { name: "Done" })).toBeTruthy();
    expect(document.querySelector(".graph-node[data-active]")).toBeNull();

    await elapse(15 * 60_000 + 1000);
    expect(screen.getByText("No recent activity.")).toBeTruthy();
  });

  it("says when the pushed activity cannot start, and still shows the snapshot's", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await showLive(busyWorkspace(), (commands) => ({
      ...commands,
      subscribeActivity: () => Promise.reject(new Error("The event bridge is gone.")),
    }));
    expect(
      screen.getByText("Live activity could not start: The event bridge is gone."),
    ).toBeTruthy();
    expect(logged).toHaveBeenCalledWith("Live activity subscription failed", expect.any(Error));
    expect(screen.getByRole("img", { name: "Recent communication between 4 agents" })).toBeTruthy();
  });
});
