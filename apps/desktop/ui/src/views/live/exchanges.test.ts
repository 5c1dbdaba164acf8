import { expect, it } from "vitest";
import { exchange } from "../../testing/activity";
import { caption, statusMark, statusText } from "./exchanges";

it.each([
  ["ping_answer", "started", null, "Handling a message", "Handling…", "●"],
  ["ping_answer", "completed", null, "Handled a message", "Done", "✓"],
  ["ping_answer", "failed", null, "Message handling", "Failed", "!"],
  ["tool_call", "started", "ask_agent", "Asked a question", "In progress…", "●"],
  ["tool_call", "completed", "ping_agent", "Sent a message", "Done", "✓"],
  ["tool_call", "failed", "answer_ping", "Sent an answer", "Failed", "!"],
  ["tool_call", "completed", "list_open_threads", "list open threads", "Done", "✓"],
  ["tool_call", "completed", "constructor", "constructor", "Done", "✓"],
  ["tool_call", "completed", null, "", "Done", "✓"],
] as const)(
  "a %s %s with detail %s reads %j, %j, %j",
  (kind, phase, detail, words, status, mark) => {
    const link = exchange("a", "b", { kind, phase, detail });
    expect([caption(link), statusText(link), statusMark(link)]).toEqual([words, status, mark]);
  },
);
