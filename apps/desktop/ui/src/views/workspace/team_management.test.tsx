import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { fakeDesktop } from "../../testing/fake_desktop";
import { TeamManagement, type LoadManagement, type ManagementProps } from "./team_management";

afterEach(cleanup);

const { commands } = fakeDesktop({});

function Drawn({ workspaceId }: ManagementProps) {
  return <p>{`panel for ${workspaceId}`}</p>;
}

function Broken(): never {
  throw new Error("the widget could not draw");
}

it.each([
  ["loading", () => Promise.reject(new Error("Failed to fetch the chunk")), "Failed to fetch the chunk"],
  ["drawing", () => Promise.resolve({ default: Broken }), "the widget could not draw"],
] as const)("offers another try when the panel fails while %s, and loads it anew", async (_case, failing, why) => {
  // React reports what the boundary caught; that forwarding is tested with the page's errors.
  vi.spyOn(console, "error").mockImplementation(() => {});
  const load = vi.fn<LoadManagement>(failing);
  render(<TeamManagement workspaceId="ws_team" commands={commands} load={load} />);
  expect(screen.getByText("Loading WorkOS management…")).toBeTruthy();
  const retry = await screen.findByRole("button", { name: "Retry management" });
  expect(retry.parentElement?.textContent).toBe(
    `WorkOS organization management is unavailable: ${why} Retry management`,
  );

  load.mockImplementation(() => Promise.resolve({ default: Drawn }));
  act(() => retry.click());
  expect(await screen.findByText("panel for ws_team")).toBeTruthy();
  expect(load).toHaveBeenCalledTimes(2);
});
