import { eventFunctionName, messageHandlerName } from "./names";
import type { EventSink, Transport } from "./transport";

export const bridgeMissingText = "The tessarin desktop shell is not available to this page.";

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/** The parts of `window` the WebKit transport touches, so tests can hand in a stand-in. */
export interface WebKitHost {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  [eventFunctionName]?: EventSink;
}

/** Talks to the desktop shell through WebKit's script message handler with reply. */
export function createWebKitTransport(host: WebKitHost): Transport {
  return {
    post(request) {
      // Looked up per call: the shell installs the handler before the page's scripts run, and
      // a page opened outside the shell must fail each call, not crash at start.
      const handler = host.webkit?.messageHandlers?.[messageHandlerName];
      if (!handler) return Promise.reject(new Error(bridgeMissingText));
      return handler.postMessage(request);
    },
    setEventSink(sink) {
      host[eventFunctionName] = sink;
    },
  };
}
