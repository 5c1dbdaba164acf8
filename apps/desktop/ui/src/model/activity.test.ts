import { describe, expect, it } from "vitest";
import { activityEvent, exchange } from "../testing/activity";
import { foldEvent, liveLinks, prune, type Link, type Links } from "./activity";
import type { ActivityEvent } from "./records";

const minute = 60_000;
const fold = (events: ActivityEvent[]) => events.reduce<Links>(foldEvent, new Map());
const timesOf = (link: Link | undefined) => link && [link.phase, link.startedAt, link.endedAt];

describe("folding events into links", () => {
  it.each([
    ["a start", [activityEvent("x", 10, "started")], ["started", 10, null]],
    [
      "a start, then its end",
      [activityEvent("x", 10, "started"), activityEvent("x", 30, "completed")],
      ["completed", 10, 30],
    ],
    ["an end whose start never came", [activityEvent("x", 30, "completed")], ["completed", 30, 30]],
    [
      "a late start older than the end",
      [
        activityEvent("x", 10, "started"),
        activityEvent("x", 30, "failed"),
        activityEvent("x", 20, "started"),
      ],
      ["failed", 10, 30],
    ],
    [
      "a start newer than the end",
      [
        activityEvent("x", 10, "started"),
        activityEvent("x", 30, "completed"),
        activityEvent("x", 40, "started"),
      ],
      ["started", 40, null],
    ],
    [
      "a start at the same time as the end",
      [activityEvent("x", 30, "completed"), activityEvent("x", 30, "started")],
      ["completed", 30, 30],
    ],
  ])("%s", (_case, events, expected) => {
    expect(timesOf(fold(events).get("x"))).toEqual(expected);
  });

  it("takes the end's error and keeps the start's detail, leaving the folded map unchanged", () => {
    const started = fold([activityEvent("x", 10, "started", { detail: "ping_agent" })]);
    const ended = foldEvent(
      started,
      activityEvent("x", 20, "failed", { detail: null, error: "No answer." }),
    );
    expect(ended.get("x")).toMatchObject({
      detail: "ping_agent",
      error: "No answer.",
      phase: "failed",
    });
    expect(started.get("x")?.phase).toBe("started");
  });
});

describe("pruning", () => {
  const now = 100 * minute;
  it.each([
    ["a link without a peer", exchange("a", null, { endedAt: now }), false],
    [
      "a completed exchange 15 minutes old",
      exchange("a", "b", { endedAt: now - 15 * minute }),
      true,
    ],
    [
      "a completed exchange 16 minutes old",
      exchange("a", "b", { endedAt: now - 16 * minute }),
      false,
    ],
    [
      "a message being answered for 59 minutes",
      exchange("a", "b", {
        kind: "ping_answer",
        phase: "started",
        startedAt: now - 59 * minute,
        endedAt: null,
      }),
      true,
    ],
    [
      "a message being answered for 61 minutes",
      exchange("a", "b", {
        kind: "ping_answer",
        phase: "started",
        startedAt: now - 61 * minute,
        endedAt: null,
      }),
      false,
    ],
    [
      "an answered message 16 minutes old",
      exchange("a", "b", { kind: "ping_answer", phase: "completed", endedAt: now - 16 * minute }),
      false,
    ],
    [
      "a tool call running for 16 minutes",
      exchange("a", "b", { phase: "started", startedAt: now - 16 * minute, endedAt: null }),
      false,
    ],
  ])("%s is kept: %s", (_case, link, kept) => {
    expect(prune(new Map([[link.id, link]]), now)).toHaveLength(kept ? 1 : 0);
  });

  it("keeps the twenty newest, newest first", () => {
    const links = Array.from({ length: 25 }, (_, index) =>
      exchange("a", "b", { id: `x${index}`, endedAt: now - index * 1000 }),
    );
    const kept = prune(new Map(links.map((link) => [link.id, link])), now);
    expect(kept.map((link) => link.id)).toEqual(links.slice(0, 20).map((link) => link.id));
  });
});

describe("the live links", () => {
  const now = 100 * minute;
  const snapshotEvents = [
    activityEvent("x", now - 2000, "completed"),
    activityEvent("x", now - 5000, "started"),
  ];

  it.each([
    ["nothing pushed: the snapshot's fold", [], ["completed", now - 5000, now - 2000]],
    [
      "a newer pushed link replaces the snapshot's",
      [activityEvent("x", now - 1000, "started")],
      ["started", now - 1000, null],
    ],
    [
      "an older pushed link does not",
      [activityEvent("x", now - 5000, "started")],
      ["completed", now - 5000, now - 2000],
    ],
  ])("%s", (_case, pushedEvents, expected) => {
    const [link] = liveLinks(snapshotEvents, fold(pushedEvents), now);
    expect(timesOf(link)).toEqual(expected);
  });

  it("lets a pushed end replace a snapshot link that is still started, even at an older time", () => {
    const started = [activityEvent("x", now - 1000, "started")];
    const pushed = fold([activityEvent("x", now - 3000, "completed")]);
    expect(timesOf(liveLinks(started, pushed, now)[0])).toEqual([
      "completed",
      now - 3000,
      now - 3000,
    ]);
  });

  it("ages links out as the clock moves, without a new event", () => {
    expect(liveLinks(snapshotEvents, new Map(), now)).toHaveLength(1);
    expect(liveLinks(snapshotEvents, new Map(), now + 15 * minute)).toHaveLength(0);
  });
});
