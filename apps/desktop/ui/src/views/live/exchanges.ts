import type { Link } from "../../model/activity";

// A Map, so that a detail such as "constructor" is never looked up on Object's prototype.
const toolLabels = new Map([
  ["ask_agent", "Asked a question"],
  ["ping_agent", "Sent a message"],
  ["answer_ping", "Sent an answer"],
]);

const answerCaptions: Record<Link["phase"], string> = {
  started: "Handling a message",
  completed: "Handled a message",
  failed: "Message handling",
};

/** What the exchange is about, in words. */
export function caption(link: Link): string {
  if (link.kind === "ping_answer") return answerCaptions[link.phase];
  const detail = link.detail ?? "";
  return toolLabels.get(detail) ?? detail.replaceAll("_", " ");
}

/** Where the exchange stands; also the status mark's label. */
export function statusText(link: Link): string {
  if (link.phase === "started") return link.kind === "ping_answer" ? "Handling…" : "In progress…";
  return link.phase === "failed" ? "Failed" : "Done";
}

const marks: Record<Link["phase"], string> = { started: "●", failed: "!", completed: "✓" };

export function statusMark(link: Link): string {
  return marks[link.phase];
}
