import type { Transport } from "./transport";

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface InvokeOptions {
  /**
   * An answer whose text equals the command's last answer resolves with that answer's value
   * itself, unread: a poll that finds nothing new then costs no parse and renders nothing.
   */
  reuseUnchanged?: boolean;
}

export interface Bridge {
  /**
   * Calls a desktop command. Resolves with its result; rejects with the command's error object
   * or the shell's refusal text.
   */
  invoke<T = unknown>(
    command: string,
    args?: Record<string, unknown>,
    options?: InvokeOptions,
  ): Promise<T>;
  /** Calls `handler` with the payload of every `event` the shell pushes until unlistened. */
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

export const unreadableReplyText = "The tessarin desktop shell sent an unreadable reply.";

interface Listener {
  event: string;
  handler: EventHandler;
}

export function createBridge(
  transport: Transport,
  reportError: (error: unknown) => void = reportAsynchronously,
): Bridge {
  let listeners: Listener[] = [];
  const lastAnswers = new Map<string, { text: string; value: unknown }>();

  transport.setEventSink((event, payload) => {
    const current = listeners.filter((listener) => listener.event === event);
    if (current.length === 0) return;
    let value: unknown;
    try {
      value = JSON.parse(payload);
    } catch {
      console.error(`The "${event}" event was dropped: its payload is not JSON.`);
      return;
    }
    for (const { handler } of current) {
      // One failing handler must not keep the event from the others.
      try {
        handler(value);
      } catch (error) {
        reportError(error);
      }
    }
  });

  return {
    async invoke<T>(
      command: string,
      args: Record<string, unknown> = {},
      options: InvokeOptions = {},
    ): Promise<T> {
      const request = JSON.stringify({ command, args });
      let reply: unknown;
      try {
        reply = await transport.post(request);
      } catch (refusal) {
        throw refusalText(refusal);
      }
      if (!options.reuseUnchanged || typeof reply !== "string") return readReply(reply) as T;
      const last = lastAnswers.get(command);
      if (last?.text === reply) return last.value as T;
      const value = readReply(reply);
      lastAnswers.set(command, { text: reply, value });
      return value as T;
    },

    listen(event, handler) {
      const listener = { event, handler };
      listeners = [...listeners, listener];
      const unlisten = () => {
        listeners = listeners.filter((other) => other !== listener);
      };
      return Promise.resolve(unlisten);
    },
  };
}

/** Reads the reply envelope: `{"result": value}` resolves, `{"error": value}` rejects. */
function readReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw unreadableReplyText;
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw unreadableReplyText;
  }
  if (typeof envelope !== "object" || envelope === null || Array.isArray(envelope)) {
    throw unreadableReplyText;
  }
  if (Object.hasOwn(envelope, "error")) throw (envelope as { error: unknown }).error;
  if (Object.hasOwn(envelope, "result")) return (envelope as { result: unknown }).result;
  throw unreadableReplyText;
}

function refusalText(refusal: unknown): string {
  if (refusal instanceof Error) return refusal.message;
  return String(refusal);
}

function reportAsynchronously(error: unknown): void {
  // Thrown outside the dispatch loop so the page's uncaught-error reporting sees it.
  setTimeout(() => {
    throw error;
  });
}
