import type { Dashboard, ErrorSlot } from "../controller/use_dashboard";

export interface ActionProps {
  dashboard: Dashboard;
  slot: ErrorSlot;
  busyKey: string;
  label: string;
  /** Shown instead of the label while this action runs. */
  busyLabel?: string;
  kind?: "button" | "link";
  disabled?: boolean;
  action(): Promise<unknown>;
}

/** A button that runs its action through the page's one-at-a-time runner. */
export function Action({
  dashboard,
  slot,
  busyKey,
  label,
  busyLabel,
  kind = "link",
  disabled = false,
  action,
}: ActionProps) {
  const running = dashboard.busy === busyKey;
  return (
    <button
      type="button"
      className={kind}
      disabled={disabled || running}
      onClick={() => void dashboard.run(slot, busyKey, action)}
    >
      {running && busyLabel ? busyLabel : label}
    </button>
  );
}
