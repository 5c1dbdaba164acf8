import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { App } from "../../frame/app";
import type { BillingView, DesktopSnapshot } from "../../model/records";
import { fakeDesktop } from "../../testing/fake_desktop";
import { deviceLogin, signedIn, signedOut, workspaceMembers } from "../../testing/fixtures";
import { elapse, fakeTimersPerTest } from "../../testing/timers";

// The identity provider's widget would talk to WorkOS; the views never need it drawn.
vi.mock("@workos-inc/widgets", () => ({
  WorkOsWidgets: ({ children }: { children: unknown }) => children,
  UsersManagement: () => null,
}));

fakeTimersPerTest();

// The team-management chunk's first import transforms the widgets' packages, which takes many
// seconds on a loaded machine: pay it once here rather than inside a test's wait.
beforeAll(() => import("./management/workspace-management"), 120_000);

const settle = () => elapse(0);
const ok = () => ({ result: null });
const activeBilling: BillingView = {
  plan: "subscribed",
  trialEndsAt: null,
  subscriptionStatus: "active",
  seats: null,
  currentPeriodEnd: null,
  cancelAtPeriodEnd: null,
  granted: false,
  grantExpiresAt: null,
  founderNumber: null,
};

type Answers = Parameters<typeof fakeDesktop>[0];

/** The app on its Workspace tab, for a snapshot edited by `edit`, with extra command answers. */
async function workspaceTab(snapshot: DesktopSnapshot, answers: Answers = {}) {
  const desktop = fakeDesktop({
    desktop_snapshot: () => ({ result: snapshot }),
    workspace_members: () => ({ result: workspaceMembers() }),
    ...answers,
  });
  render(<App commands={desktop.commands} />);
  await settle();
  if (screen.queryByRole("button", { name: "Skip for now" })) {
    act(() => screen.getByRole("button", { name: "Skip for now" }).click());
  }
  act(() => screen.getByRole("tab", { name: "Workspace" }).click());
  await settle();
  return desktop;
}

/** The team-management chunk loads for real: wait for it beside the fake clock. */
const panelLoaded = () =>
  act(() => vi.waitFor(() => expect(screen.queryByText("Members of this workspace")).not.toBeNull(), { timeout: 10_000 }));
const section = (name: string) => screen.getByRole("heading", { name }).closest("section") as HTMLElement;
const click = (name: string, within_: HTMLElement = document.body) =>
  act(async () => within(within_).getByRole("button", { name }).click());
const type = (label: string, value: string) =>
  act(() => fireEvent.change(screen.getByPlaceholderText(label), { target: { value } }));
const submit = (label: string) =>
  act(async () => fireEvent.submit(screen.getByPlaceholderText(label).closest("form") as HTMLFormElement));

describe("signing in", () => {
  it("shows the code, reopens the plain verification page and cancels", async () => {
    const desktop = await workspaceTab(signedOut(), {
      sign_in_start: () => ({ result: deviceLogin() }),
      open_url: ok,
      sign_in_poll: () => new Promise(() => {}),
      sign_in_cancel: ok,
    });
    await click("Sign in");
    const account = section("Account");
    expect(within(account).getByText("QWXR-TZLM")).toBeTruthy();
    expect(account.textContent).toContain(
      "Confirm this code in the browser window that just opened. Waiting for WorkOS…",
    );

    await click("Open browser");
    expect(desktop.calls("open_url")).toEqual([
      { url: deviceLogin().verificationUriComplete },
      { url: deviceLogin().verificationUri },
    ]);

    await click("Cancel");
    expect(desktop.calls("sign_in_cancel")).toEqual([{}]);
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
  });

  it("shows why sign-in cannot start in a build without a client id, not a spinner", async () => {
    const notConfigured = {
      operation: "sign_in_start",
      message: "WorkOS sign-in is not configured in this build.",
      retryable: false,
    };
    const desktop = await workspaceTab(signedOut(), { sign_in_start: () => ({ error: notConfigured }) });
    await click("Sign in");
    expect(within(section("Account")).getByRole("alert").textContent).toBe(notConfigured.message);
    expect(screen.queryByText("Contacting WorkOS…")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(desktop.calls("open_url")).toEqual([]);
    expect(desktop.calls("sign_in_poll")).toEqual([]);
  });
});

describe("the account", () => {
  it("shows the user and signs out", async () => {
    const desktop = await workspaceTab(signedIn(), { sign_out: ok });
    const account = section("Account");
    expect(account.textContent).toContain("Ada Lovelace · ada@example.com");
    await click("Sign out", account);
    expect(desktop.calls("sign_out")).toEqual([{}]);
  });

  it("shows only the e-mail for a user without a name", async () => {
    const snapshot = signedIn();
    snapshot.account.user!.name = null;
    await workspaceTab(snapshot);
    expect(section("Account").querySelector(".row-main")?.textContent).toBe("ada@example.com");
  });

  it.each([
    ["without a billing record", null, false, "Create paid team…", false],
    ["with an active subscription", activeBilling, false, "Convert to team…", true],
    ["keeping the active subscription", activeBilling, true, "Create paid team…", false],
  ])("creates a paid team %s", async (_case, billing, keep, label, convertIndividual) => {
    const snapshot = signedIn();
    snapshot.account.user!.billing = billing;
    const desktop = await workspaceTab(snapshot, { create_team: ok });
    const account = section("Account");
    expect(account.textContent?.includes("Your subscription: ")).toBe(billing !== null);
    const option = within(account).queryByRole("checkbox", {
      name: "Keep my personal subscription too (billed separately)",
    });
    expect(option !== null).toBe(billing !== null);
    if (keep) act(() => option!.click());

    expect(within(account).getByRole("button", { name: label })).toBeTruthy();
    expect(account.textContent).toContain(
      convertIndividual ? "Your individual subscription ends after the team payment succeeds." : "Your team is created after payment.",
    );
    await type("New team name", "   ");
    expect((within(account).getByRole("button", { name: label }) as HTMLButtonElement).disabled).toBe(true);
    await submit("New team name");
    expect(desktop.calls("create_team")).toEqual([]);

    await type("New team name", "  Difference Engine  ");
    await submit("New team name");
    expect(desktop.calls("create_team")).toEqual([{ name: "Difference Engine", convertIndividual }]);
    expect((screen.getByPlaceholderText("New team name") as HTMLInputElement).value).toBe("");
  });

  it("keeps the team name when the checkout fails, and shows why", async () => {
    const desktop = await workspaceTab(signedIn(), {
      create_team: () => ({ error: { operation: "create_team", message: "Convex function teams:create failed: no", retryable: false } }),
    });
    await type("New team name", "Engine");
    await submit("New team name");
    expect(desktop.calls("create_team")).toHaveLength(1);
    expect((screen.getByPlaceholderText("New team name") as HTMLInputElement).value).toBe("Engine");
    expect(within(section("Account")).getByRole("alert").textContent).toBe("Convex function teams:create failed: no");
  });

  it("opens the user's own billing from the subscription line", async () => {
    const snapshot = signedIn();
    snapshot.account.user!.billing = activeBilling;
    const desktop = await workspaceTab(snapshot, { open_billing: ok });
    await click("Manage subscription", section("Account"));
    expect(desktop.calls("open_billing")).toEqual([{}]);
  });
});

describe("the workspace", () => {
  it("shows a team workspace with its subscription, members and other workspaces", async () => {
    const desktop = await workspaceTab(signedIn(), { leave_workspace: ok, open_billing: ok, select_workspace: ok });
    const workspace = section("Workspace");
    expect(workspace.textContent).toContain("Analytical Engine · 3 members");
    expect(workspace.textContent).toContain("Team subscription: Subscribed");
    expect(workspace.textContent).toContain("Founder #42.");
    await panelLoaded();
    expect(within(workspace).getByRole("checkbox", { name: "Charles Babbage" })).toBeTruthy();

    await click("Manage subscription", workspace);
    expect(desktop.calls("open_billing")).toEqual([{ workspaceId: "ws_team" }]);
    await click("Select", workspace);
    expect(desktop.calls("select_workspace")).toEqual([{ workspaceId: "ws_personal" }]);
    await click("Leave", workspace);
    expect(desktop.calls("leave_workspace")).toEqual([{ workspaceId: "ws_team" }]);
  });

  it("offers no leaving, team billing, management or creating for a personal workspace", async () => {
    const snapshot = signedIn();
    snapshot.workspace.selectedId = "ws_personal";
    snapshot.workspace.current = snapshot.workspace.memberships[1]!;
    const desktop = await workspaceTab(snapshot);
    const workspace = section("Workspace");
    expect(workspace.textContent).toContain("Personal · 1 member");
    expect(workspace.textContent).toContain("Your personal workspace uses your individual subscription.");
    expect(within(workspace).queryByRole("button", { name: "Leave" })).toBeNull();
    expect(screen.queryByPlaceholderText("New workspace name")).toBeNull();
    expect(within(workspace).queryByText("Loading WorkOS management…")).toBeNull();
    expect(within(workspace).getAllByRole("button", { name: "Select" })).toHaveLength(1);
    expect(desktop.calls("workspace_members")).toEqual([]);
  });

  it("gives a team member who is no admin neither the billing link nor management", async () => {
    const snapshot = signedIn();
    snapshot.workspace.current!.admin = false;
    await workspaceTab(snapshot);
    const workspace = section("Workspace");
    expect(workspace.textContent).toContain("Team subscription: Subscribed");
    expect(within(workspace).queryByRole("button", { name: "Manage subscription" })).toBeNull();
    expect(screen.queryByPlaceholderText("New workspace name")).toBeNull();
    expect(within(workspace).queryByText("Members of this workspace")).toBeNull();
  });

  it("creates a workspace in the current team with the trimmed name", async () => {
    let finish: (answer: { result: null }) => void = () => {};
    const desktop = await workspaceTab(signedIn(), {
      create_workspace: () => new Promise((resolve) => (finish = resolve)),
    });
    await type("New workspace name", "  ");
    await submit("New workspace name");
    expect(desktop.calls("create_workspace")).toEqual([]);

    await type("New workspace name", " Jacquard loom ");
    await submit("New workspace name");
    expect(screen.getByRole("button", { name: "Creating…" })).toBeTruthy();
    expect(desktop.calls("create_workspace")).toEqual([{ teamId: "team_01", name: "Jacquard loom" }]);
    await act(async () => finish({ result: null }));
    expect((screen.getByPlaceholderText("New workspace name") as HTMLInputElement).value).toBe("");
  });

  it("refreshes the memberships and shows a failure in the workspace section", async () => {
    const desktop = await workspaceTab(signedIn(), {
      refresh_memberships: () => ({ error: { operation: "refresh_memberships", message: "Connecting to tessarin timed out.", retryable: false } }),
    });
    await click("refresh workspaces");
    expect(desktop.calls("refresh_memberships")).toEqual([{}]);
    expect(within(section("Workspace")).getByRole("alert").textContent).toBe("Connecting to tessarin timed out.");
  });

  it("asks a signed-out user to sign in", async () => {
    await workspaceTab(signedOut());
    expect(section("Workspace").textContent).toContain("Sign in to synchronize your agents.");
  });
});
