import type { DesktopSnapshot } from "../model/records";

export type WizardState = "auto" | "open" | "closed";

/**
 * The snapshot to show after `next` arrives. A failed workspace read for the same user and
 * selection keeps the last known workspace on screen instead of blanking it.
 */
export function mergeSnapshot(
  previous: DesktopSnapshot | null,
  next: DesktopSnapshot,
): DesktopSnapshot {
  if (
    previous === null ||
    next.workspace.available ||
    previous.account.user?.id !== next.account.user?.id ||
    previous.workspace.selectedId !== next.workspace.selectedId
  ) {
    return next;
  }
  return {
    ...next,
    workspace: {
      ...next.workspace,
      current: previous.workspace.current,
      memberships: previous.workspace.memberships,
    },
  };
}

/** The wizard opens itself when setup is needed; a skipped one rearms once it is not. */
export function nextWizard(wizard: WizardState, needed: boolean): WizardState {
  if (wizard === "auto" && needed) return "open";
  if (wizard === "closed" && !needed) return "auto";
  return wizard;
}
