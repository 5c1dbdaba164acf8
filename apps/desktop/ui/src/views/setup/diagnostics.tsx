import { useState } from "react";
import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import { supportAddress } from "../../settings";
import { Action } from "../action";

/** The daemon's state, its restart, and the log export to send to support. */
export function Diagnostics({ dashboard, commands }: { dashboard: Dashboard; commands: Commands }) {
  const { snapshot } = dashboard;
  // The save dialog answers null when the user cancels it.
  const [saved, setSaved] = useState<string | null>(null);
  return (
    <details className="section diagnostics">
      <summary>Diagnostics</summary>
      {snapshot && <p>{snapshot.daemon.detail}</p>}
      <p className="actions">
        <Action
          dashboard={dashboard}
          slot="setup"
          busyKey="restart"
          label="Restart daemon"
          action={() => commands.restartDaemon()}
        />
        <Action
          dashboard={dashboard}
          slot="setup"
          busyKey="export-logs"
          label="Export logs"
          busyLabel="Exporting…"
          action={async () => setSaved(await commands.exportLogs())}
        />
      </p>
      {saved !== null && <p>{savedText(saved)}</p>}
      {snapshot && <p className="mono">{snapshot.configPath}</p>}
    </details>
  );
}

function savedText(path: string): string {
  const support = supportAddress();
  return support ? `Logs saved to ${path}. Send this file to ${support}.` : `Logs saved to ${path}.`;
}
