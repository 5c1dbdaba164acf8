import { useState } from "react";
import type { Dashboard } from "../../controller/use_dashboard";

/** The clean uninstall, behind a confirmation. */
export function DangerZone({ dashboard }: { dashboard: Dashboard }) {
  const [confirming, setConfirming] = useState(false);
  const uninstalling = dashboard.busy === "uninstall";
  if (!confirming) {
    return (
      <section className="section">
        <button type="button" className="link danger" onClick={() => setConfirming(true)}>
          Uninstall tessarin
        </button>
      </section>
    );
  }
  return (
    <section className="section">
      <p>Permanently remove the app, CLI, local state, credentials, MCP entries, and skills?</p>
      <p className="actions">
        <button
          type="button"
          className="button danger"
          disabled={uninstalling}
          onClick={() => void dashboard.uninstall()}
        >
          {uninstalling ? "Uninstalling tessarin…" : "Confirm uninstall"}
        </button>
        <button
          type="button"
          className="link"
          disabled={uninstalling}
          onClick={() => setConfirming(false)}
        >
          Cancel
        </button>
      </p>
    </section>
  );
}
