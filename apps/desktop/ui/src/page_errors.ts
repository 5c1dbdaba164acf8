import type { ErrorInfo } from "react";
import { errorText } from "./error_text";
import type { ClientError, ClientRecord } from "./model/records";

/** Sends one record to the client log; a failure to send is the sender's to ignore. */
export type SendRecord = (record: ClientRecord) => void;

const maxCauseLinks = 8;
const Level = { Critical: 0, Error: 1, Warning: 2 } as const;
type Level = (typeof Level)[keyof typeof Level];

/** The client log's form of a thrown value, with up to eight links of its cause chain. */
export function clientError(thrown: unknown): ClientError {
  if (!(thrown instanceof Error)) return { name: "Error", message: errorText(thrown), stack: null };
  return { name: thrown.name, message: thrown.message, stack: causeChain(thrown) };
}

function causeChain(error: Error): string {
  const links: string[] = [];
  let link: unknown = error;
  while (links.length < maxCauseLinks) {
    if (!(link instanceof Error)) {
      links.push(errorText(link));
      break;
    }
    links.push(`${link.name}: ${link.message}\n${(link.stack ?? "").trim()}`);
    if (link.cause === undefined) break;
    link = link.cause;
  }
  return links.join("\ncaused by: ");
}

function record(
  level: Level,
  msg: string,
  error: ClientError,
  source: string | null = null,
): ClientRecord {
  return { level, msg, scope: "ui", source, error };
}

/**
 * Forwards the page's uncaught errors, unhandled rejections and console warnings and errors to
 * the client log. Returns the function that stops forwarding.
 */
export function forwardPageErrors(
  host: Pick<Window, "addEventListener" | "removeEventListener"> & { console: Console },
  send: SendRecord,
): () => void {
  let sending = false;
  // A record whose sending itself logs to the console must not send another one.
  const forward = (built: ClientRecord) => {
    if (sending) return;
    sending = true;
    try {
      send(built);
    } finally {
      sending = false;
    }
  };

  const onError = (event: ErrorEvent) => {
    const source = event.filename ? `${event.filename}:${event.lineno}:${event.colno}` : null;
    forward(
      record(Level.Error, "Uncaught exception.", clientError(event.error ?? event.message), source),
    );
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    forward(record(Level.Error, "Unhandled rejection.", clientError(event.reason)));
  };
  host.addEventListener("error", onError);
  host.addEventListener("unhandledrejection", onRejection);

  const console = host.console;
  const originals = { warn: console.warn, error: console.error };
  const wrap = (method: "warn" | "error", level: Level) => {
    console[method] = (...args: unknown[]) => {
      originals[method].apply(console, args);
      forward(record(level, `console.${method}`, consoleError(args)));
    };
  };
  wrap("warn", Level.Warning);
  wrap("error", Level.Error);

  return () => {
    host.removeEventListener("error", onError);
    host.removeEventListener("unhandledrejection", onRejection);
    Object.assign(console, originals);
  };
}

function consoleError(args: unknown[]): ClientError {
  const thrown = args.find((arg) => arg instanceof Error);
  if (thrown) return clientError(thrown);
  return { name: "Console", message: args.map(errorText).join(" "), stack: null };
}

type RenderErrorHandler = (error: unknown, info: Pick<ErrorInfo, "componentStack">) => void;

/** The render-error options of the page's React root: each error becomes one record. */
export function renderErrorHandlers(send: SendRecord): {
  onUncaughtError: RenderErrorHandler;
  onCaughtError: RenderErrorHandler;
  onRecoverableError: RenderErrorHandler;
} {
  const handler =
    (level: Level, msg: string): RenderErrorHandler =>
    (error, info) =>
      send(record(level, msg, renderError(error, info.componentStack)));
  return {
    onUncaughtError: handler(Level.Critical, "Uncaught render error."),
    onCaughtError: handler(Level.Error, "Caught render error."),
    onRecoverableError: handler(Level.Warning, "Recovered render error."),
  };
}

function renderError(thrown: unknown, componentStack: string | null | undefined): ClientError {
  const base = clientError(thrown);
  const stack = thrown instanceof Error ? (thrown.stack ?? thrown.message) : base.message;
  return { ...base, stack: `${stack}\n${componentStack ?? ""}` };
}
