import type { AgentView } from "../../model/records";

/** The dot's look: filled while working, plain when idle, alert on error, grey otherwise. */
export type AgentTone = "ok" | "idle" | "alert" | "off";

const ranks = new Map([
  ["working", 0],
  ["idle", 1],
  ["error", 2],
]);

const tones = new Map<string, AgentTone>([
  ["working", "ok"],
  ["idle", "idle"],
  ["error", "alert"],
]);

const rank = (agent: AgentView) => ranks.get(agent.runtime?.status ?? "") ?? 3;

/** Working agents first, then idle, then failed, then the rest; by name within each. */
export function sortAgents(agents: readonly AgentView[]): AgentView[] {
  return [...agents].sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
}

export function agentTone(agent: AgentView): AgentTone {
  return tones.get(agent.runtime?.status ?? "") ?? "off";
}

/** What the agent is about and where: its work (or description, or status), then its folder. */
export function workParts(agent: AgentView): string[] {
  const runtime = agent.runtime;
  const work = runtime?.currentWork || agent.description || runtime?.status;
  return [work, runtime?.cwd].filter((part): part is string => Boolean(part));
}
