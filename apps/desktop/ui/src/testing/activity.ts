import type { Link } from "../model/activity";
import type { ActivityEvent, Endpoint } from "../model/records";

/** An agent by name; its thread, when given, tells which agent tool runs it. */
export const agent = (name: string, threadId: string | null = null): Endpoint => ({
  name,
  threadId,
});

/** An activity event from `actor` to `peer` (null: none) with the rest taken from `fields`. */
export function activityEvent(
  id: string,
  at: number,
  phase: ActivityEvent["phase"],
  fields: Partial<ActivityEvent> = {},
): ActivityEvent {
  return {
    id,
    at,
    kind: "tool_call",
    phase,
    actor: agent("planner"),
    peer: agent("builder"),
    detail: "ask_agent",
    error: null,
    ...fields,
  };
}

/** A link between two named agents, as folding would make it. */
export function exchange(actor: string, peer: string | null, fields: Partial<Link> = {}): Link {
  return {
    id: `${actor}->${peer}`,
    kind: "tool_call",
    phase: "completed",
    actor: agent(actor),
    peer: peer === null ? null : agent(peer),
    detail: "ask_agent",
    error: null,
    startedAt: 1_000,
    endedAt: 2_000,
    ...fields,
  };
}
