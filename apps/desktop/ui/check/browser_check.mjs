// Loads the built page in Debian's Chromium, served with the real content-security policy and a
// stand-in for the desktop shell's bridge, and checks that it renders, talks to the bridge and
// breaks no rule of the policy. Saves a screenshot for people to look at.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { startCountingServer, startPageServer } from "./page_server.mjs";

const { values: options } = parseArgs({
  options: {
    dist: { type: "string" },
    "csp-file": { type: "string" },
    chromium: { type: "string", default: "/usr/bin/chromium" },
    screenshot: { type: "string" },
  },
});

// Without the background-networking flags Chromium keeps trying to reach outside hosts.
const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Runs in the page before its own scripts: the shell's message handler and event function as
// the real shell provides them, and a record of every policy violation.
function installFakeShell() {
  window.__checkViolations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__checkViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__checkRequests = [];
  const replies = { desktop_snapshot: { result: { appVersion: "0.14.0" } } };
  window.webkit = {
    messageHandlers: {
      tessarin: {
        postMessage(message) {
          window.__checkRequests.push(message);
          const { command } = JSON.parse(message);
          const reply = replies[command] ?? { error: `Unknown command ${command}.` };
          return Promise.resolve(JSON.stringify(reply));
        },
      },
    },
  };
}

async function check(page, pageOrigin, policy, failures) {
  const expect = (ok, what) => {
    if (!ok) failures.push(what);
  };

  const response = await page.goto(`${pageOrigin}/index.html`);
  expect(response?.status() === 200, `index.html answered ${response?.status()}`);
  expect(
    response?.headers()["content-security-policy"] === policy,
    "index.html came without the page's content-security policy",
  );

  await page.getByRole("heading", { name: "Tessarin" }).waitFor({ timeout: 10_000 });
  // An invoke round trip: the footer shows the version from the fake shell's snapshot.
  await page.getByText("v0.14.0").waitFor({ timeout: 10_000 });
  const requests = await page.evaluate(() => window.__checkRequests);
  expect(
    JSON.stringify(requests) ===
      JSON.stringify(['{"command":"desktop_snapshot","args":{"agentCursor":null}}']),
    `the page sent unexpected bridge requests: ${JSON.stringify(requests)}`,
  );

  // An event pushed the way the shell does: the payload as JSON text.
  await page.evaluate(() =>
    window.__tessarinEvent(
      "activity",
      JSON.stringify({ id: "event-1", kind: "tool_call", phase: "started" }),
    ),
  );
  await page.getByText("1 activity event").waitFor({ timeout: 10_000 });

  await page.screenshot({ path: options.screenshot });
  const violations = await page.evaluate(() => window.__checkViolations);
  expect(
    violations.length === 0,
    `the page broke its content-security policy: ${violations.join(", ")}`,
  );
}

// The policy must really be in force: a connection to another local origin is refused and
// reported, and never reaches that server.
async function checkPolicyRefusesOtherOrigins(page, failures) {
  const other = await startCountingServer();
  try {
    const outcome = await page.evaluate(async (url) => {
      try {
        await fetch(url);
        return "fetched";
      } catch {
        return "refused";
      }
    }, `${other.origin}/`);
    const violations = await page.evaluate(() => window.__checkViolations);
    if (outcome !== "refused" || other.hits() !== 0) {
      failures.push("the page reached another origin despite its content-security policy");
    }
    if (!violations.some((violation) => violation.startsWith("connect-src"))) {
      failures.push(
        `a refused connection was not reported as a violation: ${violations.join(", ")}`,
      );
    }
  } finally {
    await other.close();
  }
}

async function main() {
  const policy = readFileSync(options["csp-file"], "utf8").trim();
  const server = await startPageServer({ root: options.dist, policy });
  const userDataDir = mkdtempSync(join(tmpdir(), "tessarin-page-check-"));
  const failures = [];
  const problems = [];
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: options.chromium,
      headless: true,
      args: chromiumFlags,
      viewport: { width: 400, height: 640 },
    });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(installFakeShell);
    page.on("pageerror", (error) => problems.push(`uncaught error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() !== "error" && message.type() !== "warning") return;
      // Chromium asks every origin for a favicon; the page has none, and WebKit never asks.
      if (message.location().url.endsWith("/favicon.ico")) return;
      problems.push(`console ${message.type()}: ${message.text()} (${message.location().url})`);
    });
    page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
    page.on("response", (response) => {
      if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
    });

    await check(page, server.origin, policy, failures);
    failures.push(...problems.splice(0));
    await checkPolicyRefusesOtherOrigins(page, failures);
  } catch (error) {
    failures.push(error instanceof Error ? error.message : String(error));
  } finally {
    await context?.close();
    await server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }

  if (failures.length > 0) {
    for (const failure of failures) console.error(`FAILED: ${failure}`);
    process.exit(1);
  }
  console.log(
    `The page rendered under its content-security policy; screenshot: ${options.screenshot}`,
  );
}

await main();
