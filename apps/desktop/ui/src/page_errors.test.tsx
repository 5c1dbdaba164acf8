import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
import type { ClientRecord } from "./model/records";
import { clientError, forwardPageErrors, renderErrorHandlers } from "./page_errors";

function chainOf(links: number): Error {
  let error = new Error("link 10");
  for (let n = links - 1; n >= 1; n -= 1) error = new Error(`link ${n}`, { cause: error });
  return error;
}

describe("an error's form in the client log", () => {
  it("reports eight links of a cause chain of ten", () => {
    const reported = clientError(chainOf(10));
    expect(reported.name).toBe("Error");
    expect(reported.message).toBe("link 1");
    const links = reported.stack!.split("\ncaused by: ");
    expect(links).toHaveLength(8);
    expect(links.map((link) => link.split("\n")[0])).toEqual(
      [1, 2, 3, 4, 5, 6, 7, 8].map((n) => `Error: link ${n}`),
    );
  });

  it("ends the chain with the text of a cause that is no error", () => {
    const error = new TypeError("outer", { cause: { message: "The socket is gone." } });
    const links = clientError(error).stack!.split("\ncaused by: ");
    expect(links).toHaveLength(2);
    expect(links[0]).toMatch(/^TypeError: outer\n/);
    expect(links[1]).toBe("The socket is gone.");
  });

  it.each([
    ["a command error", { operation: "sign_out", message: "Locked.", retryable: false }, "Locked."],
    ["a string", "gone", "gone"],
    ["a number", 7, "7"],
  ])("gives %s the name Error and its text", (_case, thrown, message) => {
    expect(clientError(thrown)).toEqual({ name: "Error", message, stack: null });
  });
});

describe("forwarding page errors", () => {
  let stop: () => void = () => {};
  afterEach(() => stop());

  function forwarding() {
    const sent: ClientRecord[] = [];
    stop = forwardPageErrors(window, (record) => sent.push(record));
    return sent;
  }

  it("forwards an uncaught error once, naming where it happened", () => {
    const sent = forwarding();
    window.dispatchEvent(
      new ErrorEvent("error", {
        error: new Error("boom"),
        message: "boom",
        filename: "tessarin://app/assets/index.js",
        lineno: 3,
        colno: 14,
      }),
    );
    expect(sent).toEqual([
      {
        level: 1,
        msg: "Uncaught exception.",
        scope: "ui",
        source: "tessarin://app/assets/index.js:3:14",
        error: expect.objectContaining({ name: "Error", message: "boom" }),
      },
    ]);
  });

  it("forwards console output once and still writes it", () => {
    const written = vi.spyOn(console, "warn").mockImplementation(() => {});
    const sent = forwarding();
    console.warn("disk", 42, { full: true });
    expect(written).toHaveBeenCalledWith("disk", 42, { full: true });
    expect(sent).toEqual([
      {
        level: 2,
        msg: "console.warn",
        scope: "ui",
        source: null,
        error: { name: "Console", message: 'disk 42 {"full":true}', stack: null },
      },
    ]);
    stop();
    console.warn("after");
    expect(sent).toHaveLength(1);
    written.mockRestore();
  });

  it("sends no second record when sending one writes to the console", () => {
    const written = vi.spyOn(console, "error").mockImplementation(() => {});
    const sent: ClientRecord[] = [];
    stop = forwardPageErrors(window, (record) => {
      sent.push(record);
      console.error("The shell refused the record.");
    });
    console.error(new Error("first"));
    expect(sent.map((record) => record.error?.message)).toEqual(["first"]);
    written.mockRestore();
  });

  it("reports a render error that nothing caught once, with its component stack", async () => {
    const sent: ClientRecord[] = [];
    const send = (record: ClientRecord) => sent.push(record);
    stop = forwardPageErrors(window, send);
    function Broken(): never {
      throw new Error("render broke");
    }
    const root = createRoot(document.createElement("div"), renderErrorHandlers(send));
    // Outside act(), as in the page: act() would rethrow the error itself.
    const actEnvironment = globalThis.IS_REACT_ACT_ENVIRONMENT;
    globalThis.IS_REACT_ACT_ENVIRONMENT = false;
    root.render(<Broken />);
    await new Promise((rendered) => setTimeout(rendered, 50));
    globalThis.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ level: 0, msg: "Uncaught render error.", scope: "ui" });
    expect(sent[0]!.error!.stack).toMatch(/render broke[\s\S]*\n\s*at Broken/);
    root.unmount();
  });
});
