import { describe, expect, it, vi } from "vitest";
import { createBridge, unreadableReplyText, type Unlisten } from "./bridge";
import { FakeTransport, type Responder } from "./fake_transport";

function bridgeWith(respond?: Responder, reportError = vi.fn()) {
  const transport = new FakeTransport(respond);
  return { transport, bridge: createBridge(transport, reportError), reportError };
}

const reply = (envelope: unknown) => () => JSON.stringify(envelope);

describe("invoke", () => {
  it("sends the command and its arguments, leaving out keys that are not given", async () => {
    const { transport, bridge } = bridgeWith(reply({ result: { appVersion: "0.14.0" } }));
    await expect(bridge.invoke("desktop_snapshot", { agentCursor: null })).resolves.toEqual({
      appVersion: "0.14.0",
    });
    await bridge.invoke("open_billing", { workspaceId: undefined });
    await bridge.invoke("sign_out");
    expect(transport.requests).toEqual([
      { command: "desktop_snapshot", args: { agentCursor: null } },
      { command: "open_billing", args: {} },
      { command: "sign_out", args: {} },
    ]);
  });

  it("resolves a command without a result with null", async () => {
    const { bridge } = bridgeWith(reply({ result: null }));
    await expect(bridge.invoke("restart_daemon")).resolves.toBeNull();
  });

  it("rejects with the command's error object as the shell sent it", async () => {
    const commandError = {
      operation: "sign_out",
      message: "The session is locked.",
      retryable: false,
    };
    const { bridge } = bridgeWith(reply({ error: commandError }));
    await expect(bridge.invoke("sign_out")).rejects.toEqual(commandError);
  });

  it.each([
    ["an error envelope", reply({ error: "Unknown command desktop_snapshots." })],
    [
      "a refused message",
      () => {
        throw new Error("Unknown command desktop_snapshots.");
      },
    ],
    [
      "a refusal that is plain text",
      () => {
        throw "Unknown command desktop_snapshots.";
      },
    ],
  ])("rejects with the shell's refusal text from %s", async (_case, respond: Responder) => {
    const { bridge } = bridgeWith(respond);
    await expect(bridge.invoke("desktop_snapshots")).rejects.toBe(
      "Unknown command desktop_snapshots.",
    );
  });

  it.each([
    ["no reply", undefined],
    ["a reply that is not text", { result: 1 }],
    ["text that is not JSON", "{result: 1}"],
    ["a JSON array", "[1]"],
    ["JSON null", "null"],
    ["a JSON number", "7"],
    ["an object with neither key", '{"value": 1}'],
  ])("rejects %s as unreadable", async (_case, raw) => {
    const { bridge } = bridgeWith(() => raw);
    await expect(bridge.invoke("desktop_snapshot")).rejects.toBe(unreadableReplyText);
  });

  it("settles concurrent calls independently, in the order the shell answers", async () => {
    const answers = new Map<string, (reply: string) => void>();
    const { bridge } = bridgeWith(
      ({ command }) => new Promise<string>((resolve) => answers.set(command, resolve)),
    );
    const settled: string[] = [];
    const slow = bridge.invoke("export_logs").then((path) => settled.push(`export_logs ${path}`));
    const fast = bridge.invoke("desktop_snapshot").then(() => settled.push("desktop_snapshot"));
    answers.get("desktop_snapshot")!(JSON.stringify({ result: {} }));
    await fast;
    answers.get("export_logs")!(JSON.stringify({ result: "/tmp/logs.zip" }));
    await slow;
    expect(settled).toEqual(["desktop_snapshot", "export_logs /tmp/logs.zip"]);
  });

  it("rejects arguments that cannot be written as JSON without calling the shell", async () => {
    const { transport, bridge } = bridgeWith();
    await expect(bridge.invoke("client_log", { record: 1n })).rejects.toBeInstanceOf(TypeError);
    expect(transport.requests).toEqual([]);
  });

  it("gives an unchanged answer's value again, unread, only where the caller asks for it", async () => {
    const answers = [
      { result: { tick: 1 } },
      { result: { tick: 1 } },
      { error: "The shell is busy." },
      { result: { tick: 1 } },
      { result: { tick: 2 } },
    ];
    const { bridge } = bridgeWith(() => JSON.stringify(answers.shift()));
    const poll = () => bridge.invoke("desktop_snapshot", {}, { reuseUnchanged: true });
    const first = await poll();
    expect(await poll()).toBe(first);
    await expect(poll()).rejects.toBe("The shell is busy.");
    expect(await poll()).toBe(first);
    const changed = await poll();
    expect(changed).toEqual({ tick: 2 });

    const again = bridgeWith(reply({ result: { tick: 1 } })).bridge;
    const plain = await again.invoke("desktop_snapshot");
    expect(await again.invoke("desktop_snapshot")).not.toBe(plain);
  });
});

describe("listen", () => {
  it("delivers each event's parsed payload, in order, to the handlers of that exact name", async () => {
    const { transport, bridge } = bridgeWith();
    const seen: string[] = [];
    await bridge.listen("activity", (payload) => seen.push(`first ${JSON.stringify(payload)}`));
    await bridge.listen("activity", (payload) => seen.push(`second ${JSON.stringify(payload)}`));
    await bridge.listen("Activity", () => seen.push("wrong case"));
    transport.emit("activity", '{"id":"a"}');
    transport.emit("activities", '{"id":"x"}');
    transport.emit("activity", '"</script><script>alert(1)</script>"');
    expect(seen).toEqual([
      'first {"id":"a"}',
      'second {"id":"a"}',
      'first "</script><script>alert(1)</script>"',
      'second "</script><script>alert(1)</script>"',
    ]);
  });

  it("stops only the handler whose unlisten was called, and unlisten twice is harmless", async () => {
    const { transport, bridge } = bridgeWith();
    const seen: string[] = [];
    const stopFirst = await bridge.listen("activity", () => seen.push("first"));
    await bridge.listen("activity", () => seen.push("second"));
    stopFirst();
    stopFirst();
    transport.emit("activity", "{}");
    expect(seen).toEqual(["second"]);
  });

  it("finishes the current event before a handler's unlisten or new listener takes effect", async () => {
    const { transport, bridge } = bridgeWith();
    const seen: string[] = [];
    let stopSecond: Unlisten = () => {};
    await bridge.listen("activity", () => {
      seen.push("first");
      stopSecond();
      void bridge.listen("activity", () => seen.push("late"));
    });
    stopSecond = await bridge.listen("activity", () => seen.push("second"));
    transport.emit("activity", "{}");
    expect(seen).toEqual(["first", "second"]);
    transport.emit("activity", "{}");
    expect(seen).toEqual(["first", "second", "first", "late"]);
  });

  it("keeps delivering to the other handlers when one throws, and reports the error", async () => {
    const { transport, bridge, reportError } = bridgeWith();
    const failure = new Error("handler broke");
    const seen: string[] = [];
    await bridge.listen("activity", () => {
      throw failure;
    });
    await bridge.listen("activity", () => seen.push("second"));
    transport.emit("activity", "{}");
    expect(seen).toEqual(["second"]);
    expect(reportError).toHaveBeenCalledWith(failure);
  });

  it("drops an event whose payload is not JSON and says so", async () => {
    const { transport, bridge } = bridgeWith();
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const handler = vi.fn();
    await bridge.listen("activity", handler);
    transport.emit("activity", "{not json");
    expect(handler).not.toHaveBeenCalled();
    expect(consoleError).toHaveBeenCalledWith(
      'The "activity" event was dropped: its payload is not JSON.',
    );
    consoleError.mockRestore();
  });
});
