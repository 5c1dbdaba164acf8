// The names the desktop shell and the page agree on; BRIDGE.md describes the protocol.

/** The WebKit script message handler (with reply) that carries commands to the shell. */
export const messageHandlerName = "tessarin";

/** The page-global function the shell calls to push an event: (name, payload as JSON text). */
export const eventFunctionName = "__tessarinEvent";
