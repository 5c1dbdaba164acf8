import type { DesktopSnapshot, PolicySnapshot } from "./records";

/** Something the snapshot reveals that needs the user's attention. */
export interface Issue {
  key: string;
  text: string;
}

/** Whether the setup wizard has work left: sign-in, the CLI, agent entries or a workspace. */
export function setupNeeded(snapshot: DesktopSnapshot): boolean {
  const { account, setup, workspace } = snapshot;
  if (account.user === null && account.error === null) return true;
  if (!setup.cli.installed) return true;
  if (setup.agents.some((agent) => agent.installed && !agent.mcpInstalled)) return true;
  return workspace.available && workspace.current === null;
}

/** The issues of a snapshot, in the order the Setup tab lists them. */
export function issues(snapshot: DesktopSnapshot): Issue[] {
  const { account, workspace, daemon, update, policy, agents } = snapshot;
  const found: Issue[] = [];
  const add = (key: string, text: string) => found.push({ key, text });

  if (!account.configured) {
    add(
      "configured",
      "Sign-in is not configured for this build: set TESSARIN_WORKOS_CLIENT_ID and rebuild.",
    );
  }
  if (account.error !== null) add("account", account.error);
  if (workspace.error !== null) add("workspace", workspace.error);
  if (daemon.signInRequired) {
    add("sign-in", "Your sign-in has expired; sign in again to resume syncing.");
  }
  if (daemon.state === "online" && !samePolicy(daemon.effectivePolicy, policy)) {
    add(
      "policy",
      "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.",
    );
  }
  // Everything after this point is about a signed-in user's workspace.
  if (account.user === null) return found;

  if (workspace.current !== null && (daemon.state === "offline" || daemon.state === "error")) {
    add("daemon", `Daemon ${daemon.state}: ${daemon.detail}`);
  }
  if (!daemon.signInRequired && daemon.lastSyncError !== null) {
    add("sync", `Sync failed: ${daemon.lastSyncError}`);
  }
  daemon.errors.forEach((error, index) => add(`diagnostic:${index}`, error));
  if (update.error !== null) add("update", `Update failed: ${update.error}`);
  const runtimes = daemon.runtimes;
  if (runtimes !== null) {
    runtimes.errors.forEach((error, index) => add(`runtime:${index}`, error));
    if (runtimes.errors.length === 0 && !runtimes.codex && !runtimes.claude && !runtimes.quenrivel) {
      add("runtimes", "Neither the codex nor the claude CLI was found on this machine.");
    }
  }
  for (const agent of agents) {
    const embeddingError = agent.runtime?.embeddingError;
    if (embeddingError != null) {
      add(
        `index:${agent.id}`,
        `Agent search indexing for ${agent.name} failed; retry is scheduled: ${embeddingError}`,
      );
    }
  }
  return found;
}

function samePolicy(effective: PolicySnapshot | null, saved: PolicySnapshot): boolean {
  return (
    effective !== null &&
    effective.readOnly === saved.readOnly &&
    effective.networkAccess === saved.networkAccess
  );
}
