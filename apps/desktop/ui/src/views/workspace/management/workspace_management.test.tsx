import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { MemberView } from "../../../model/records";
import { fakeDesktop } from "../../../testing/fake_desktop";
import { workspaceMembers } from "../../../testing/fixtures";
import { WorkspaceManagement } from "./workspace-management";

// A stand-in for the identity provider's widget: it asks for a token the way the real one does,
// and its request to the identity provider fails when the token is "refused".
vi.mock("@workos-inc/widgets", () => ({
  WorkOsWidgets: ({ children }: { children: ReactNode }) => {
    const [client] = useState(() => new QueryClient({ defaultOptions: { queries: { retry: false } } }));
    return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  },
  UsersManagement: ({ authToken }: { authToken: () => Promise<string> }) => {
    const token = useQuery({ queryKey: ["authToken", "user-management"], queryFn: authToken });
    const users = useQuery({
      queryKey: ["users", token.data],
      enabled: token.data !== undefined,
      queryFn: () => (token.data === "refused" ? Promise.reject(new Error("401 Unauthorized")) : ["user"]),
    });
    return <p>{users.data ? "users table" : "widget waiting"}</p>;
  },
}));

let consoleError: MockInstance<typeof console.error>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const failure = (message: string) => ({ error: { operation: "x", message, retryable: false } });
type Answers = Parameters<typeof fakeDesktop>[0];

function panel(answers: Answers) {
  const desktop = fakeDesktop({ workspace_members: () => ({ result: workspaceMembers() }), ...answers });
  render(<WorkspaceManagement workspaceId="ws_team" commands={desktop.commands} />);
  return desktop;
}
const box = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const click = (element: HTMLElement) => act(async () => element.click());
const button = (name: string) => screen.getByRole("button", { name });

describe("the members editor", () => {
  it("ticks the workspace's members and saves the list in the order ticked", async () => {
    const desktop = panel({ set_workspace_members: () => ({ result: null }) });
    expect((button("Save workspace members") as HTMLButtonElement).disabled).toBe(true);
    await screen.findByRole("checkbox", { name: "Ada Lovelace" });
    expect(desktop.calls("workspace_members")).toEqual([{ workspaceId: "ws_team" }]);
    expect([box("Ada Lovelace"), box("Charles Babbage"), box("mary@example.com")].map((b) => b.checked)).toEqual([
      true,
      true,
      false,
    ]);

    await click(box("Ada Lovelace"));
    await click(box("mary@example.com"));
    await click(box("Ada Lovelace"));
    await click(button("Save workspace members"));
    expect(desktop.calls("set_workspace_members")).toEqual([
      { workspaceId: "ws_team", userIds: ["user_02", "user_03", "user_01"] },
    ]);
  });

  it("shows and logs a failed load, and keeps saving off", async () => {
    panel({ workspace_members: () => failure("Personal workspaces cannot have additional members.") });
    const text = "Could not load workspace members: Personal workspaces cannot have additional members.";
    expect(await screen.findByText(text)).toBeTruthy();
    expect(consoleError).toHaveBeenCalledWith(text);
    expect((button("Save workspace members") as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a failed save until a save succeeds, and says it is saving meanwhile", async () => {
    const answers = [failure("The tessarin request timed out."), { result: null }];
    let finish: () => void = () => {};
    panel({
      set_workspace_members: () =>
        new Promise((resolve) => (finish = () => resolve(answers.shift()!))),
    });
    await screen.findByRole("checkbox", { name: "Ada Lovelace" });
    await click(button("Save workspace members"));
    expect((button("Saving…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    const text = "Could not save workspace members: The tessarin request timed out.";
    expect(screen.getByText(text)).toBeTruthy();
    expect(consoleError).toHaveBeenCalledWith(text);

    await click(button("Save workspace members"));
    await act(async () => finish());
    expect(screen.queryByText(text)).toBeNull();
  });
});

describe("the organization widget", () => {
  const members = (workspace: MemberView[]) => ({ result: { ...workspaceMembers(), workspace } });

  it("opens with a token from the desktop and closes again", async () => {
    const desktop = panel({ workspace_members: () => members([]), management_token: () => ({ result: "token" }) });
    await click(button("Manage team invitations and roles"));
    expect(await screen.findByText("users table")).toBeTruthy();
    expect(desktop.calls("management_token")).toEqual([{ workspaceId: "ws_team" }]);
    await click(button("Close management"));
    expect(screen.queryByText("users table")).toBeNull();
  });

  it.each([
    [
      "a token the desktop could not fetch",
      () => failure("Personal workspaces have no team membership to manage."),
      "Could not open WorkOS organization management: Personal workspaces have no team membership to manage.",
    ],
    [
      "a request of the widget's own that fails",
      () => ({ result: "refused" }),
      "WorkOS organization management failed: 401 Unauthorized",
    ],
  ])("shows and logs %s", async (_case, management_token, text) => {
    panel({ workspace_members: () => members([]), management_token });
    await click(button("Manage team invitations and roles"));
    const management = screen.getByText("Members of this workspace").closest(".management") as HTMLElement;
    expect(await within(management).findByText(text)).toBeTruthy();
    expect(consoleError).toHaveBeenCalledWith(text);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});
