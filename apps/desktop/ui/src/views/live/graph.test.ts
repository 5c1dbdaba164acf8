import { describe, expect, it } from "vitest";
import { agent, exchange } from "../../testing/activity";
import {
  canvasHeight,
  curvePath,
  layoutGraph,
  loopPath,
  nodeNames,
  nodeOrder,
  place,
  shownEndpoints,
} from "./graph";

const pairs = (count: number, offset = 0) =>
  Array.from({ length: count }, (_, index) =>
    exchange(`a${offset + 2 * index}`, `a${offset + 2 * index + 1}`),
  );

describe("the names drawn", () => {
  it.each([
    ["a link without a peer adds nobody", [exchange("solo", null)], []],
    ["both ends of each link", [exchange("a", "b"), exchange("b", "c")], ["a", "b", "c"]],
    [
      "twenty names fit",
      pairs(10),
      pairs(10).flatMap((link) => [link.actor.name, link.peer!.name]),
    ],
  ])("%s", (_case, links, expected) => {
    expect([...nodeNames(links)].sort()).toEqual([...expected].sort());
  });

  it("leaves out a link whose names would push the set past twenty, and keeps later ones that fit", () => {
    const links = [
      ...pairs(9),
      exchange("a0", "late"), // one new name: 18 -> 19
      exchange("a1", "later"), // one new name: 19 -> 20
      exchange("x", "y"), // two new names: would be 22
      exchange("a1", "z"), // one new name: would be 21
      exchange("late", "a3"), // both known: still fits
    ];
    const placed = nodeNames(links);
    expect(placed.size).toBe(20);
    expect(placed.has("late")).toBe(true);
    expect(["x", "y", "z"].filter((name) => placed.has(name))).toEqual([]);

    const graph = layoutGraph(links);
    expect(graph.nodes).toHaveLength(20);
    expect(graph.edges.map((edge) => `${edge.actor}>${edge.peer}`)).not.toContain("a1>z");
    expect(graph.edges.map((edge) => `${edge.actor}>${edge.peer}`)).toContain("late>a3");
  });
});

describe("the order of the nodes", () => {
  it.each([
    [
      "sorted when nobody is linked to a neighbour",
      [exchange("c", "d"), exchange("a", "b")],
      ["a", "b", "c", "d"],
    ],
    // From a the walk goes to d, from d to b, before c starts a new walk.
    [
      "depth-first along the links",
      [exchange("a", "d"), exchange("d", "b"), exchange("c", "e")],
      ["a", "d", "b", "c", "e"],
    ],
    // c is a's neighbour though it is c that talks to a, so it comes before b.
    [
      "neighbours in sorted order, whichever way they talk",
      [exchange("c", "a"), exchange("a", "d"), exchange("b", "e")],
      ["a", "c", "d", "b", "e"],
    ],
  ])("%s", (_case, links, expected) => {
    expect(nodeOrder(links, nodeNames(links))).toEqual(expected);
  });

  it("passes over names that are not placed", () => {
    const links = [exchange("a", "hidden"), exchange("hidden", "b"), exchange("a", "c")];
    expect(nodeOrder(links, new Set(["a", "b", "c"]))).toEqual(["a", "c", "b"]);
  });
});

describe("placing the nodes", () => {
  it.each([
    [0, 160],
    [3, 160],
    [7, 192],
    [10, 256],
    [20, 448],
  ])("%i nodes make a canvas %i high", (count, height) => {
    expect(canvasHeight(count)).toBe(height);
  });

  it.each([
    [1, 0, 180, 32],
    [2, 0, 292, 80],
    [2, 1, 68, 80],
    [3, 0, 180, 32],
    [3, 1, 276.99, 104],
    [3, 2, 83.01, 104],
    [4, 0, 90, 32],
    [4, 2, 270, 32],
    [4, 3, 180, 96],
    [5, 4, 240, 96],
    [10, 9, 180, 224],
  ])("of %i, node %i stands at (%f, %f)", (count, index, x, y) => {
    const point = place(index, count, canvasHeight(count));
    expect(point.x).toBeCloseTo(x, 2);
    expect(point.y).toBeCloseTo(y, 2);
  });
});

describe("the edges", () => {
  it("counts each direction apart, and a started link makes its edge started", () => {
    const links = [
      exchange("a", "b", { id: "1", phase: "started", endedAt: null }),
      exchange("a", "b", { id: "2" }),
      exchange("b", "a", { id: "3", phase: "failed" }),
      exchange("b", "a", { id: "4" }),
    ];
    expect(
      layoutGraph(links).edges.map(({ actor, peer, count, phase, title }) => ({
        actor,
        peer,
        count,
        phase,
        title,
      })),
    ).toEqual([
      {
        actor: "a",
        peer: "b",
        count: 2,
        phase: "started",
        title: "a → b: 2 exchanges, in progress",
      },
      { actor: "b", peer: "a", count: 2, phase: "failed", title: "b → a: 2 exchanges" },
    ]);
  });

  it.each([
    // Two nodes: a at (292, 80), b at (68, 80).
    ["one way", [exchange("a", "b")], ["M 270 80 Q 180 72 92 80"]],
    [
      "both ways, bowed apart",
      [exchange("a", "b"), exchange("b", "a")],
      ["M 270 77 Q 180 69 92 77", "M 90 83 Q 180 91 268 83"],
    ],
    // One node at (180, 32).
    ["an agent talking to itself", [exchange("a", "a")], ["M 166 22 C 115 -33 245 -33 194 22"]],
  ])("%s", (_case, links, paths) => {
    expect(layoutGraph(links).edges.map((edge) => edge.path)).toEqual(paths);
  });

  it("draws a curve between two marks in one place without dividing by zero", () => {
    expect(curvePath({ x: 10, y: 10 }, { x: 10, y: 10 }, 3)).toBe("M 10 10 Q 10 10 10 10");
    expect(loopPath({ x: 0, y: 0 })).toBe("M -14 -10 C -65 -65 65 -65 14 -10");
  });
});

describe("the nodes shown", () => {
  it("shows the last endpoint with a thread, else the first, and marks names of running links", () => {
    const links = [
      exchange("a", "b", { actor: agent("a"), peer: agent("b", "codex:1") }),
      exchange("b", "a", {
        actor: agent("b"),
        peer: agent("a", "claude:2"),
        phase: "started",
        endedAt: null,
      }),
      exchange("c", "b", { actor: agent("c"), peer: agent("b", null) }),
    ];
    expect(Object.fromEntries(shownEndpoints(links))).toEqual({
      a: agent("a", "claude:2"),
      b: agent("b", "codex:1"),
      c: agent("c"),
    });
    const active = layoutGraph(links).nodes.map((node) => [node.name, node.active]);
    expect(active).toEqual([
      ["a", true],
      ["b", true],
      ["c", false],
    ]);
  });
});
