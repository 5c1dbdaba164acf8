import type { ActivityEvent, Endpoint } from "./records";

/** One exchange, folded from the activity events that share an id. */
export interface Link {
  id: string;
  kind: ActivityEvent["kind"];
  phase: ActivityEvent["phase"];
  actor: Endpoint;
  peer: Endpoint | null;
  detail: string | null;
  error: string | null;
  startedAt: number;
  endedAt: number | null;
}

export type Links = ReadonlyMap<string, Link>;

const minute = 60_000;
const maxLinks = 20;
const noLinks: readonly Link[] = Object.freeze([]);

export function linkTime(link: Link): number {
  return link.endedAt ?? link.startedAt;
}

/** Folds one event into a copy of `links`; the map passed in is left as it was. */
export function foldEvent(links: Links, event: ActivityEvent): Map<string, Link> {
  const folded = new Map(links);
  const existing = links.get(event.id);
  const base = { id: event.id, kind: event.kind, actor: event.actor, peer: event.peer };
  if (event.phase === "started") {
    // A late "started" for a link that already moved on is stale unless it is newer.
    if (existing && event.at <= linkTime(existing)) return folded;
    folded.set(event.id, {
      ...base,
      phase: "started",
      detail: event.detail,
      error: null,
      startedAt: event.at,
      endedAt: null,
    });
  } else if (existing) {
    folded.set(event.id, { ...existing, phase: event.phase, error: event.error, endedAt: event.at });
  } else {
    folded.set(event.id, {
      ...base,
      phase: event.phase,
      detail: event.detail,
      error: event.error,
      startedAt: event.at,
      endedAt: event.at,
    });
  }
  return folded;
}

/**
 * The links to show at `now`: the snapshot's events folded oldest first, each replaced by the
 * pushed link of its id when that one is newer or has ended, then pruned.
 */
export function liveLinks(
  snapshotEvents: readonly ActivityEvent[],
  pushed: Links,
  now: number,
): readonly Link[] {
  // The clock asks every second; with nothing to show, it allocates nothing.
  if (snapshotEvents.length === 0 && pushed.size === 0) return noLinks;
  const byTime = [...snapshotEvents].sort((a, b) => a.at - b.at);
  const merged = byTime.reduce<Map<string, Link>>(foldEvent, new Map());
  for (const link of pushed.values()) {
    const known = merged.get(link.id);
    if (
      !known ||
      linkTime(link) > linkTime(known) ||
      (known.phase === "started" && link.phase !== "started")
    ) {
      merged.set(link.id, link);
    }
  }
  return prune(merged, now);
}

/** Links with a peer inside their window before `now`, newest first, at most twenty. */
export function prune(links: Links, now: number): Link[] {
  return [...links.values()]
    .filter((link) => link.peer !== null && now - linkTime(link) <= windowOf(link))
    .sort((a, b) => linkTime(b) - linkTime(a))
    .slice(0, maxLinks);
}

function windowOf(link: Link): number {
  // A message being answered may take long; everything else leaves after a quarter hour.
  return link.kind === "ping_answer" && link.phase === "started" ? 60 * minute : 15 * minute;
}
