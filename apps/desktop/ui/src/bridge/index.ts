import {
  createBridge,
  type Bridge,
  type EventHandler,
  type InvokeOptions,
  type Unlisten,
} from "./bridge";
import { createCommands, type Commands } from "./commands";
import { createWebKitTransport, type WebKitHost } from "./webkit_transport";

export type { EventHandler, Unlisten } from "./bridge";
export type { Commands } from "./commands";

let pageBridge: Bridge | undefined;

function bridge(): Bridge {
  pageBridge ??= createBridge(createWebKitTransport(window as unknown as WebKitHost));
  return pageBridge;
}

/** Calls a desktop command of the shell this page runs in. */
export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options?: InvokeOptions,
): Promise<T> {
  return bridge().invoke<T>(command, args, options);
}

/** Listens to an event the shell pushes; resolves to the function that stops listening. */
export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

/** The desktop's commands as the page calls them, over the shell this page runs in. */
export const pageCommands: Commands = createCommands({ invoke, listen });
