import type { Link } from "../../model/activity";
import type { Endpoint } from "../../model/records";
import { countWords } from "../../text";

/** The graph's canvas is this many units wide; its height grows with the number of rows. */
export const canvasWidth = 360;

const maxNodes = 20;
const rowHeight = 64;
const perRow = 3;

export interface Point {
  x: number;
  y: number;
}

export interface GraphNode extends Point {
  name: string;
  /** The endpoint whose thread tells which agent tool it is. */
  endpoint: Endpoint;
  /** Some exchange that names it is still under way. */
  active: boolean;
}

export interface GraphEdge {
  actor: string;
  peer: string;
  count: number;
  phase: Link["phase"];
  title: string;
  path: string;
}

export interface Graph {
  height: number;
  nodes: GraphNode[];
  edges: GraphEdge[];
}

/** The graph of `links` (newest first): who talks to whom, placed on the canvas. */
export function layoutGraph(links: readonly Link[]): Graph {
  const placed = nodeNames(links);
  const order = nodeOrder(links, placed);
  const height = canvasHeight(order.length);
  const points = order.map((_, index) => place(index, order.length, height));
  const at = new Map(order.map((name, index) => [name, points[index]!]));
  const endpoints = shownEndpoints(links);
  const nodes = order.map((name, index) => ({
    name,
    ...points[index]!,
    endpoint: endpoints.get(name)!,
    active: links.some((link) => link.phase === "started" && names(link).includes(name)),
  }));
  return { height, nodes, edges: edges(links, at) };
}

/** The names to draw: each link adds its actor and peer only while the set stays within 20. */
export function nodeNames(links: readonly Link[]): Set<string> {
  const placed = new Set<string>();
  for (const link of links) {
    if (!link.peer) continue;
    const fresh = new Set(names(link).filter((name) => !placed.has(name)));
    if (placed.size + fresh.size > maxNodes) continue;
    for (const name of fresh) placed.add(name);
  }
  return placed;
}

/** Depth-first from each unvisited name in sorted order, so neighbours sit next to each other. */
export function nodeOrder(links: readonly Link[], placed: ReadonlySet<string>): string[] {
  const order: string[] = [];
  const visited = new Set<string>();
  const visit = (name: string) => {
    visited.add(name);
    order.push(name);
    for (const next of neighbours(links, name)) {
      if (placed.has(next) && !visited.has(next)) visit(next);
    }
  };
  for (const name of [...placed].sort()) {
    if (!visited.has(name)) visit(name);
  }
  return order;
}

function neighbours(links: readonly Link[], name: string): string[] {
  const found: string[] = [];
  for (const link of links) {
    if (!link.peer) continue;
    if (link.actor.name === name) found.push(link.peer.name);
    if (link.peer.name === name) found.push(link.actor.name);
  }
  return found.sort();
}

export function canvasHeight(count: number): number {
  return Math.max(160, Math.ceil(count / perRow) * rowHeight);
}

/** Up to three nodes stand on an ellipse around the centre; more fill rows of three. */
export function place(index: number, count: number, height: number): Point {
  if (count <= perRow) {
    const angle = count === 2 ? index * Math.PI : -Math.PI / 2 + (index * 2 * Math.PI) / count;
    return { x: canvasWidth / 2 + 112 * Math.cos(angle), y: height / 2 + 48 * Math.sin(angle) };
  }
  const row = Math.floor(index / perRow);
  const inRow = Math.min(perRow, count - perRow * row);
  return {
    x: (((index % perRow) + 1) * canvasWidth) / (inRow + 1),
    y: rowHeight * row + rowHeight / 2,
  };
}

function edges(links: readonly Link[], at: ReadonlyMap<string, Point>): GraphEdge[] {
  const byPair = new Map<string, { actor: string; peer: string; links: Link[] }>();
  for (const link of links) {
    if (!link.peer || !at.has(link.actor.name) || !at.has(link.peer.name)) continue;
    const key = pairKey(link.actor.name, link.peer.name);
    const pair = byPair.get(key) ?? { actor: link.actor.name, peer: link.peer.name, links: [] };
    pair.links.push(link);
    byPair.set(key, pair);
  }
  return [...byPair.values()].map(({ actor, peer, links: pairLinks }) => {
    const started = pairLinks.some((link) => link.phase === "started");
    const count = pairLinks.length;
    const offset = byPair.has(pairKey(peer, actor)) ? 3 : 0;
    return {
      actor,
      peer,
      count,
      phase: started ? "started" : pairLinks[0]!.phase,
      title: `${actor} → ${peer}: ${countWords(count, "exchange")}${started ? ", in progress" : ""}`,
      path:
        actor === peer
          ? loopPath(at.get(actor)!)
          : curvePath(at.get(actor)!, at.get(peer)!, offset),
    };
  });
}

const pairKey = (actor: string, peer: string) => JSON.stringify([actor, peer]);

/** A curve from A to B that stops short of both marks, bowed sideways by `offset`. */
export function curvePath(from: Point, to: Point, offset: number): string {
  const length = Math.hypot(to.x - from.x, to.y - from.y) || 1;
  const dx = (to.x - from.x) / length;
  const dy = (to.y - from.y) / length;
  const mid = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
  const start = { x: from.x + 22 * dx - offset * dy, y: from.y + 22 * dy + offset * dx };
  const control = { x: mid.x - dy * (8 + offset), y: mid.y + dx * (8 + offset) };
  const end = { x: to.x - 24 * dx - offset * dy, y: to.y - 24 * dy + offset * dx };
  return `M ${xy(start)} Q ${xy(control)} ${xy(end)}`;
}

/** An agent talking to itself: a loop above its mark. */
export function loopPath({ x, y }: Point): string {
  return `M ${xy({ x: x - 14, y: y - 10 })} C ${xy({ x: x - 65, y: y - 65 })} ${xy({ x: x + 65, y: y - 65 })} ${xy({ x: x + 14, y: y - 10 })}`;
}

const xy = ({ x, y }: Point) => `${round(x)} ${round(y)}`;
const round = (value: number) => Math.round(value * 100) / 100 + 0;

/** Per name, the last endpoint met that names its thread, else the first one met. */
export function shownEndpoints(links: readonly Link[]): Map<string, Endpoint> {
  const shown = new Map<string, Endpoint>();
  for (const link of links) {
    for (const endpoint of link.peer ? [link.actor, link.peer] : [link.actor]) {
      if (!shown.has(endpoint.name) || endpoint.threadId !== null)
        shown.set(endpoint.name, endpoint);
    }
  }
  return shown;
}

function names(link: Link): string[] {
  return link.peer ? [link.actor.name, link.peer.name] : [link.actor.name];
}
