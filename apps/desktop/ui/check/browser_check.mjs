// Loads the built page in Debian's Chromium, served with the real content-security policy and a
// stand-in for the desktop shell's bridge answering the snapshot from fixtures, and checks that
// it renders each tab, loads its own fonts, logs no error and breaks no rule of the policy.
// Saves a screenshot of each tab, of each step of the setup wizard and of a Setup tab with
// issues for people to look at.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
    fixtures: { type: "string", default: "check/fixtures" },
    "screenshot-dir": { type: "string" },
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

const tabs = ["Live", "Agents", "Workspace", "Setup"];

// Each step of the setup wizard: the fixture where it is the current step, and its screenshot.
const wizardSteps = [
  { fixture: "signed_out", step: "Sign in", name: "wizard-1-sign-in" },
  { fixture: "wizard_install_cli", step: "Install the CLI", name: "wizard-2-install-cli" },
  { fixture: "wizard_connect_agents", step: "Connect your agents", name: "wizard-3-connect-agents" },
  { fixture: "wizard_choose_workspace", step: "Create or join a workspace", name: "wizard-4-workspace" },
];

// Runs in the page before its own scripts: the shell's message handler answering the snapshot
// from a fixture (with the agent page that `pages` holds for the cursor asked for) and the commands
// in `answers`, and a record of every policy violation and log record.
function installFakeShell({ snapshot, answers, pages }) {
  window.__checkViolations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__checkViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__checkRequests = [];
  window.__checkLogRecords = [];
  window.webkit = {
    messageHandlers: {
      tessarin: {
        postMessage(message) {
          const { command, args } = JSON.parse(message);
          window.__checkRequests.push(command);
          let reply = { error: `Unknown command ${command}.` };
          if (command === "desktop_snapshot") {
            reply = { result: { ...snapshot, ...pages[args.agentCursor] } };
          } else if (command in answers) {
            reply = { result: answers[command] };
          }
          if (command === "client_log") {
            window.__checkLogRecords.push(args.record);
            reply = { result: null };
          }
          return Promise.resolve(JSON.stringify(reply));
        },
      },
    },
  };
}

// A fixture is a snapshot, or {"extends": another fixture, "patch": changes to it}.
function readFixture(name) {
  const fixture = JSON.parse(readFileSync(join(options.fixtures, `${name}.json`), "utf8"));
  return "extends" in fixture ? patched(readFixture(fixture.extends), fixture.patch) : fixture;
}

// Objects merge key by key; any other value, null and arrays included, replaces. Unlike a JSON
// merge patch, null stays a value: the snapshot writes every key.
function patched(base, patch) {
  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  if (!isObject(base) || !isObject(patch)) return patch;
  const result = { ...base };
  for (const [key, value] of Object.entries(patch)) result[key] = patched(base[key], value);
  return result;
}

/**
 * A page with the fake shell answering `snapshot`, the agent `pages` by cursor and `answers`, its
 * problems collected in `problems`. The page may reach no origin but its own: the identity
 * provider's widget would.
 */
async function openPage(context, pageOrigin, { snapshot, answers = {}, pages = {} }, problems) {
  const page = await context.newPage();
  await page.addInitScript(installFakeShell, { snapshot, answers, pages });
  page.on("request", (request) => {
    if (new URL(request.url()).origin !== pageOrigin) problems.push(`request to another origin: ${request.url()}`);
  });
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
  return page;
}

async function load(page, pageOrigin, policy, expect) {
  const response = await page.goto(`${pageOrigin}/index.html`);
  expect(response?.status() === 200, `index.html answered ${response?.status()}`);
  expect(
    response?.headers()["content-security-policy"] === policy,
    "index.html came without the page's content-security policy",
  );
  // The footer shows the version once a snapshot came back over the bridge.
  await page.getByText("v0.14.0").waitFor({ timeout: 10_000 });
}

async function screenshot(page, name) {
  // Fade-ins finished and blinking stopped, so each picture shows the settled page.
  await page.screenshot({ path: join(options["screenshot-dir"], `${name}.png`), animations: "disabled" });
}

/** Whether the team-management chunk's style sheet is in the document. */
async function managementStylesLoaded(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('link[rel="stylesheet"]')].some((link) =>
      link.href.includes("/workspace-management-"),
    ),
  );
}

async function reportPage(page, expect, commands = ["desktop_snapshot"]) {
  const { violations, records, requests } = await page.evaluate(() => ({
    violations: window.__checkViolations,
    records: window.__checkLogRecords,
    requests: window.__checkRequests,
  }));
  expect(
    violations.length === 0,
    `the page broke its content-security policy: ${violations.join(", ")}`,
  );
  expect(records.length === 0, `the page logged errors: ${JSON.stringify(records)}`);
  expect(
    requests.length > 0 && requests.every((command) => commands.includes(command)),
    `the page sent unexpected bridge requests: ${JSON.stringify(requests)}`,
  );
}

// A user who has not finished setting up meets the wizard, at the first step not done.
async function checkWizard(context, pageOrigin, policy, expect, problems) {
  for (const { fixture, step, name } of wizardSteps) {
    const page = await openPage(context, pageOrigin, { snapshot: readFixture(fixture) }, problems);
    await load(page, pageOrigin, policy, expect);
    await page.getByRole("heading", { name: "Set up tessarin" }).waitFor({ timeout: 10_000 });
    const current = await page.locator('[aria-current="step"] .step-title').textContent();
    expect(current === step, `${fixture}: the wizard's current step is ${current}, not ${step}`);
    await screenshot(page, name);
    await reportPage(page, expect);
    await page.close();
  }
}

// The Setup tab with issues, tall enough to show it whole with its diagnostics open.
async function checkSetupIssues(context, pageOrigin, policy, expect, problems) {
  const page = await openPage(context, pageOrigin, { snapshot: readFixture("setup_issues") }, problems);
  await page.setViewportSize({ width: 400, height: 1200 });
  await load(page, pageOrigin, policy, expect);
  await page.getByRole("tab", { name: /^Setup/ }).click();
  await page.getByRole("heading", { name: "Issues" }).waitFor({ timeout: 10_000 });
  await page.getByText("Diagnostics", { exact: true }).click();
  await screenshot(page, "setup-issues");
  // The uninstall stands apart, beneath the wavy rule drawn through its mask.
  const rule = await page.locator("hr.rule").evaluate((hr) => ({
    height: hr.getBoundingClientRect().height,
    mask: getComputedStyle(hr).maskImage,
    next: hr.nextElementSibling?.textContent,
  }));
  expect(
    rule.height > 0 && rule.mask.includes("wave") && rule.next === "Uninstall tessarin",
    `the wavy rule does not set the uninstall apart: ${JSON.stringify(rule)}`,
  );
  await reportPage(page, expect);
  await page.close();
}

// A signed-out user who skips the wizard signs in with a code on the Workspace tab.
async function checkSignedOut(context, pageOrigin, policy, expect, problems) {
  const signIn = {
    sign_in_start: readFixture("device_login"),
    open_url: null,
    sign_in_poll: "pending",
  };
  const page = await openPage(context, pageOrigin, { snapshot: readFixture("signed_out"), answers: signIn }, problems);
  await load(page, pageOrigin, policy, expect);
  await page.getByRole("heading", { name: "Set up tessarin" }).waitFor({ timeout: 10_000 });
  await page.getByRole("button", { name: "Skip for now" }).click();
  await page.getByRole("tab", { name: "Workspace", exact: true }).click();
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByText(readFixture("device_login").userCode).waitFor({ timeout: 10_000 });
  await screenshot(page, "sign-in");
  expect(!(await managementStylesLoaded(page)), "a signed-out page loaded the team-management styles");
  await reportPage(page, expect, ["desktop_snapshot", ...Object.keys(signIn)]);
  await page.close();
}

// A signed-in user sees the tabs: each is visited, and its panel is photographed. The team admin's
// Workspace tab loads the team-management chunk, with its styles, only when it is opened.
async function checkSignedIn(context, pageOrigin, policy, expect, problems) {
  const answers = { workspace_members: readFixture("workspace_members") };
  const page = await openPage(context, pageOrigin, { snapshot: readFixture("signed_in"), answers }, problems);
  await load(page, pageOrigin, policy, expect);
  for (const name of tabs) {
    if (name === "Workspace") {
      expect(!(await managementStylesLoaded(page)), "the team-management styles loaded before they were needed");
    }
    await page.getByRole("tab", { name, exact: true }).click();
    await page
      .locator(`[role="tabpanel"][aria-labelledby="tab-${name.toLowerCase()}"]`)
      .waitFor({ state: "attached", timeout: 10_000 });
    await screenshot(page, name.toLowerCase());
    if (name === "Workspace") await checkTeamManagement(page, expect);
  }
  const inter = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts]
      .filter((face) => face.family.replaceAll('"', "") === "Inter" && face.status === "loaded")
      .map((face) => face.weight)
      .sort();
  });
  expect(
    JSON.stringify(inter) === JSON.stringify(["400", "600"]),
    `the page did not load Inter 400 and 600 from its own files: ${JSON.stringify(inter)}`,
  );
  await reportPage(page, expect, ["desktop_snapshot", "workspace_members"]);
  return page;
}

async function checkTeamManagement(page, expect) {
  const members = page.getByText("Members of this workspace");
  await members.waitFor({ timeout: 10_000 });
  await page.getByRole("checkbox", { name: "Charles Babbage" }).waitFor({ timeout: 10_000 });
  expect(await managementStylesLoaded(page), "the team-management chunk came without its styles");
  await members.scrollIntoViewIfNeeded();
  await screenshot(page, "workspace-members");
}

// A workspace at work: failed messages, the graph and the exchanges on the Live tab, frozen at
// half a minute after the newest exchange; two pages of agents; a dismissal that outlives a reload.
async function checkBusyWorkspace(context, pageOrigin, policy, expect, problems) {
  const busy = { ...readFixture("signed_in"), ...readFixture("busy_workspace") };
  const pages = { "cursor-2": readFixture("agents_page_2") };
  const page = await openPage(context, pageOrigin, { snapshot: busy, pages }, problems);
  await page.clock.setFixedTime(Math.max(...busy.activity.map((event) => event.at)) + 30_000);
  await load(page, pageOrigin, policy, expect);

  await page.getByRole("img", { name: "Recent communication between 4 agents" }).waitFor();
  await page.getByText("2 messages need attention").click();
  await page.getByText("reviewer → planner").click();
  await screenshot(page, "live-activity");
  await page.getByText("2 messages need attention").click();
  await page.getByText("read notes · Failed").waitFor({ state: "attached" });
  await page.locator(".exchange", { hasText: "scribe" }).click();
  await page.getByText("The planner did not answer in time.").waitFor();
  await screenshot(page, "live-exchanges");
  // Every exchange's line ends in an arrow head of its own colour, pointing at the peer.
  const heads = await page.locator(".route-line").evaluateAll((lines) =>
    lines.map((line) => {
      const head = getComputedStyle(line, "::after");
      const box = line.getBoundingClientRect();
      const peer = line.nextElementSibling.getBoundingClientRect();
      return (
        head.content !== "none" &&
        parseFloat(head.borderLeftWidth) > 0 &&
        head.borderLeftColor === getComputedStyle(line).color &&
        box.right + parseFloat(head.borderLeftWidth) - 1 <= peer.left
      );
    }),
  );
  expect(heads.length > 0 && heads.every(Boolean), `an exchange's line has no arrow head: ${heads}`);

  await page.getByRole("tab", { name: "Agents", exact: true }).click();
  await page.getByRole("button", { name: "Next page" }).waitFor();
  await screenshot(page, "agents-page-1");
  await page.getByRole("button", { name: "Next page" }).click();
  await page.getByRole("button", { name: "First page" }).waitFor();
  await page.getByText("auditor", { exact: true }).waitFor();
  await screenshot(page, "agents-page-2");

  // While an exchange runs, the Live tab carries its "active" dot in its name.
  await page.getByRole("tab", { name: "Live active" }).click();
  await page.getByText("2 messages need attention").click();
  await page.getByRole("button", { name: "Dismiss message from reviewer to planner" }).click();
  await page.getByText("1 message needs attention").waitFor();
  await page.reload();
  await page.getByText("1 message needs attention").waitFor({ timeout: 10_000 });
  expect(
    (await page.getByText("reviewer → planner").count()) === 0,
    "a dismissed message came back after a reload",
  );
  await reportPage(page, expect);
  await page.close();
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
  mkdirSync(options["screenshot-dir"], { recursive: true });
  const server = await startPageServer({ root: options.dist, policy });
  const userDataDir = mkdtempSync(join(tmpdir(), "tessarin-page-check-"));
  const failures = [];
  const problems = [];
  const expect = (ok, what) => {
    if (!ok) failures.push(what);
  };
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: options.chromium,
      headless: true,
      args: chromiumFlags,
      viewport: { width: 400, height: 640 },
    });
    await checkWizard(context, server.origin, policy, expect, problems);
    await checkSetupIssues(context, server.origin, policy, expect, problems);
    await checkSignedOut(context, server.origin, policy, expect, problems);
    await checkBusyWorkspace(context, server.origin, policy, expect, problems);
    const page = await checkSignedIn(context, server.origin, policy, expect, problems);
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
    `The page rendered under its content-security policy; screenshots in ${options["screenshot-dir"]}`,
  );
}

await main();
