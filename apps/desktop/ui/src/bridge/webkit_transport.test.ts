import { describe, expect, it, vi } from "vitest";
import { createBridge } from "./bridge";
import { eventFunctionName, messageHandlerName } from "./names";
import { bridgeMissingText, createWebKitTransport, type WebKitHost } from "./webkit_transport";

function hostWithShell(answer: (message: unknown) => Promise<unknown>): WebKitHost {
  return { webkit: { messageHandlers: { [messageHandlerName]: { postMessage: vi.fn(answer) } } } };
}

describe("the WebKit transport", () => {
  it("posts the request text to the shell's message handler and reads its reply", async () => {
    const host = hostWithShell(async () => JSON.stringify({ result: "ok" }));
    const bridge = createBridge(createWebKitTransport(host));
    await expect(bridge.invoke("open_url", { url: "https://example.com" })).resolves.toBe("ok");
    expect(host.webkit?.messageHandlers?.[messageHandlerName]?.postMessage).toHaveBeenCalledWith(
      '{"command":"open_url","args":{"url":"https://example.com"}}',
    );
  });

  it("rejects with the message of an error the handler rejects with", async () => {
    const host = hostWithShell(() => Promise.reject(new Error("The shell refused the call.")));
    const bridge = createBridge(createWebKitTransport(host));
    await expect(bridge.invoke("sign_out")).rejects.toBe("The shell refused the call.");
  });

  it.each([
    ["no webkit object", {}],
    ["no message handlers", { webkit: {} }],
    ["no handler of the shell", { webkit: { messageHandlers: { other: undefined } } }],
  ])("fails each call with %s, outside the shell", async (_case, host: WebKitHost) => {
    const bridge = createBridge(createWebKitTransport(host));
    await expect(bridge.invoke("sign_out")).rejects.toBe(bridgeMissingText);
  });

  it("finds a message handler that appears after the page started", async () => {
    const host: WebKitHost = {};
    const bridge = createBridge(createWebKitTransport(host));
    host.webkit = hostWithShell(async () => JSON.stringify({ result: 1 })).webkit;
    await expect(bridge.invoke("desktop_snapshot")).resolves.toBe(1);
  });

  it("receives events through the page-global function the shell calls", async () => {
    const host: WebKitHost = {};
    const bridge = createBridge(createWebKitTransport(host));
    const handler = vi.fn();
    await bridge.listen("activity", handler);
    host[eventFunctionName]!("activity", '{"id":"event-1"}');
    expect(handler).toHaveBeenCalledWith({ id: "event-1" });
  });
});
