import { describe, expect, it } from "vitest";
import type { AgentRuntimeView, AgentView } from "../../model/records";
import { agentTone, sortAgents, workParts } from "./agents";

function agentView(
  name: string,
  runtime: Partial<AgentRuntimeView> | null,
  description: string | null = null,
): AgentView {
  return {
    id: name,
    workspaceId: "ws",
    name,
    description,
    createdAt: 0,
    runtime: runtime && {
      threadId: "codex:t",
      cwd: "",
      currentWork: "",
      embeddingStatus: null,
      embeddingError: null,
      status: "idle",
      lastSeenAt: 0,
      lastActiveAt: 0,
      ...runtime,
    },
  };
}

describe("the order of the agents", () => {
  it("puts working before idle before failed before the rest, by name within each", () => {
    const agents = [
      agentView("zeta", { status: "idle" }),
      agentView("offline", null),
      agentView("broken", { status: "error" }),
      agentView("Émile", { status: "working" }),
      agentView("alpha", { status: "idle" }),
      agentView("odd", { status: "sleeping" }),
      agentView("bravo", { status: "working" }),
    ];
    expect(sortAgents(agents).map((agent) => agent.name)).toEqual([
      "bravo",
      "Émile",
      "alpha",
      "zeta",
      "broken",
      "odd",
      "offline",
    ]);
  });
});

describe("an agent's row", () => {
  it.each([
    [
      "its work and folder",
      agentView("a", { currentWork: "Sketching", cwd: "/w", status: "working" }, "Plans"),
      ["Sketching", "/w"],
      "ok",
    ],
    [
      "its description without work",
      agentView("a", { cwd: "/w" }, "Plans"),
      ["Plans", "/w"],
      "idle",
    ],
    [
      "its status without work or description",
      agentView("a", { status: "error" }),
      ["error"],
      "alert",
    ],
    ["only its description without a runtime", agentView("a", null, "Plans"), ["Plans"], "off"],
    ["nothing at all", agentView("a", null), [], "off"],
    ["an unknown status, shown grey", agentView("a", { status: "sleeping" }), ["sleeping"], "off"],
  ])("shows %s", (_case, agent, parts, tone) => {
    expect(workParts(agent)).toEqual(parts);
    expect(agentTone(agent)).toBe(tone);
  });
});
