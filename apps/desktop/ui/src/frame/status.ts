import type { Dashboard } from "../controller/use_dashboard";
import { countWords, relativeTime } from "../text";

/** The indicator's dot: filled accent, filled alert, or a grey outline. */
export type Tone = "ok" | "alert" | "off";

export interface Status {
  tone: Tone;
  label: string;
  detail: string | null;
}

/** What the status indicator says, the first rule that applies deciding. */
export function statusOf(
  dashboard: Pick<Dashboard, "snapshot" | "errors" | "issues"> & { now: number },
): Status {
  const { snapshot, errors, issues, now } = dashboard;
  const status = (tone: Tone, label: string, detail: string | null = null) => ({
    tone,
    label,
    detail,
  });
  if (errors.status) return status("alert", "Desktop service unreachable", errors.status);
  if (!snapshot) return status("off", "Connecting…");
  if (!snapshot.account.user) return status("off", "Not signed in");
  const workspace = snapshot.workspace.current;
  if (!workspace) return status("off", "No workspace", "Choose a workspace in Workspace.");
  if (!snapshot.setup.complete) return status("alert", "Setup incomplete", "Finish setup in Setup.");
  const daemon = snapshot.daemon;
  if (issues.length > 0) {
    const detail =
      daemon.lastSyncAt !== null
        ? `Last sync ${relativeTime(now - daemon.lastSyncAt)}`
        : daemon.detail;
    return status("alert", countWords(issues.length, "issue"), detail);
  }
  if (daemon.state === "starting") return status("off", "Starting…", daemon.detail);
  return status("ok", "Synced", workspace.name);
}
