// The official convex client against our fake backend (TESSARIN_FAKE_BACKEND, the program
// that serves it): what the fake answers must be what the real client library reads.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { test } from "node:test";

import { ConvexClient } from "convex/browser";
import { ConvexError } from "convex/values";

const WAIT_MS = 10_000;
// A fake that fails to answer makes a test fail, not hang.
const TIMEOUT = { timeout: 2 * WAIT_MS };

// One fake backend process: started with a script, asked for what it recorded.
class FakeBackend {
  static async start(script) {
    const program = process.env.TESSARIN_FAKE_BACKEND;
    assert.ok(program, "TESSARIN_FAKE_BACKEND names the fake backend's program");
    const child = spawn(program, [JSON.stringify(script)], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const first = await lines.next();
    assert.ok(!first.done, "the fake backend prints its address");
    return new FakeBackend(child, lines, first.value);
  }

  constructor(child, lines, url) {
    this.child = child;
    this.lines = lines;
    this.url = url;
  }

  // {handshakes, messages} once `count` messages have arrived (or the fake gave up waiting).
  async record(count = 0) {
    this.child.stdin.write(`record ${count}\n`);
    return JSON.parse((await this.lines.next()).value);
  }

  // The messages received, once `predicate` holds for them.
  async messagesWhen(predicate) {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const { messages } = await this.record();
      if (predicate(messages)) return messages;
      assert.ok(Date.now() < deadline, `timed out; received ${JSON.stringify(messages)}`);
      await sleep(20);
    }
  }

  async stop() {
    this.child.stdin.end();
    const [code] = await once(this.child, "exit");
    assert.equal(code, 0);
  }
}

// Runs `body` with a client of a fake backend that plays `script`; cleans both up.
async function withClient(script, body) {
  const fake = await FakeBackend.start(script);
  const client = new ConvexClient(fake.url, { skipConvexDeploymentUrlCheck: true });
  try {
    await body(client, fake);
  } finally {
    await client.close();
    await fake.stop();
  }
}

function base64url(text) {
  return Buffer.from(text).toString("base64url");
}

// An unsigned JWT with a lifetime, which the client reads to plan its next token fetch.
function token(subject) {
  const now = Math.floor(Date.now() / 1000);
  const header = base64url(JSON.stringify({ alg: "none", typ: "JWT" }));
  const payload = base64url(JSON.stringify({ sub: subject, iat: now, exp: now + 3600 }));
  return `${header}.${payload}.`;
}

function ofType(messages, type) {
  return messages.filter((message) => message.type === type);
}

test("a subscription receives the value scripted for its path's other form", TIMEOUT, async () => {
  const script = {
    functions: {
      "messages.js:list": { value: [{ author: "ada", count: { $integer: "BwAAAAAAAAA=" } }] },
    },
  };
  await withClient(script, async (client, fake) => {
    const value = await new Promise((resolve) => {
      client.onUpdate("messages:list", { channel: "general" }, resolve);
    });
    assert.deepEqual(value, [{ author: "ada", count: 7n }]);

    const { handshakes, messages } = await fake.record(2);
    assert.equal(handshakes.length, 1);
    assert.equal(handshakes[0].target, "/api/1.48.0/sync");
    assert.equal(messages[0].type, "Connect");
    assert.equal(messages[0].lastCloseReason, "InitialConnect");
    assert.equal(messages[0].connectionCount, 0);
    const [modify] = ofType(messages, "ModifyQuerySet");
    assert.equal(modify.baseVersion, 0);
    assert.equal(modify.newVersion, 1);
    assert.deepEqual(modify.modifications, [
      { type: "Add", queryId: 0, udfPath: "messages:list", args: [{ channel: "general" }] },
    ]);
  });
});

test("mutations and actions return values, or fail with message and data", TIMEOUT, async () => {
  const script = {
    functions: {
      "messages:send": { value: "msg_1" },
      "jobs:run": { value: { ok: true } },
      "jobs:fail": { error: "Job failed", errorData: { code: 7 } },
      "messages:remove": { error: "Not allowed" },
    },
  };
  await withClient(script, async (client, fake) => {
    // The mutation settles only after a Transition reaches its timestamp.
    assert.equal(await client.mutation("messages:send", { body: "hi", count: 100 }), "msg_1");
    assert.deepEqual(await client.action("jobs:run", {}), { ok: true });
    await assert.rejects(client.action("jobs:fail", {}), (error) => {
      assert.ok(error instanceof ConvexError);
      assert.deepEqual(error.data, { code: 7 });
      return true;
    });
    await assert.rejects(client.mutation("messages:remove", {}), /Not allowed/);
    await assert.rejects(
      client.action("jobs:missing", {}),
      /Could not find public function for 'jobs:missing'/,
    );

    const messages = await fake.messagesWhen((all) => all.length >= 6);
    const [send] = ofType(messages, "Mutation");
    assert.equal(send.udfPath, "messages:send");
    assert.deepEqual(send.args, [{ body: "hi", count: 100 }]);
    assert.deepEqual(
      ofType(messages, "Action").map((action) => action.udfPath),
      ["jobs:run", "jobs:fail", "jobs:missing"],
    );
  });
});

test("setAuth leads to Authenticate, and its confirmation to a fresh token", TIMEOUT, async () => {
  const cached = token("cached");
  const fresh = token("fresh");
  await withClient({}, async (client, fake) => {
    const authenticated = new Promise((resolve) => {
      client.setAuth(
        async ({ forceRefreshToken }) => (forceRefreshToken ? fresh : cached),
        resolve,
      );
    });
    assert.equal(await authenticated, true);

    // Once the first token is confirmed, the client sends the fresh one on top of it.
    const messages = await fake.messagesWhen((all) => ofType(all, "Authenticate").length >= 2);
    assert.deepEqual(
      ofType(messages, "Authenticate").map(({ baseVersion, tokenType, value }) => ({
        baseVersion,
        tokenType,
        value,
      })),
      [
        { baseVersion: 0, tokenType: "User", value: cached },
        { baseVersion: 1, tokenType: "User", value: fresh },
      ],
    );
    assert.deepEqual(ofType(messages, "FatalError"), []);
  });
});

test("a rejected token is fetched again and sent on a new connection", TIMEOUT, async () => {
  const tokens = [token("first"), token("second"), token("third")];
  let fetched = 0;
  await withClient({ rejectAuthentications: ["Token expired"] }, async (client, fake) => {
    const authenticated = new Promise((resolve) => {
      client.setAuth(async () => tokens[fetched++], resolve);
    });
    assert.equal(await authenticated, true);

    const { handshakes, messages } = await fake.record();
    assert.equal(handshakes.length, 2);
    const authentications = ofType(messages, "Authenticate");
    assert.equal(authentications[0].value, tokens[0]);
    assert.equal(authentications[1].value, tokens[1]);
    assert.equal(authentications[1].baseVersion, 0);
  });
});
