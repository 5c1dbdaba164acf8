import type { Commands } from "../bridge";
import type { Dashboard } from "../controller/use_dashboard";

export function UpdateBanner({ dashboard, commands }: { dashboard: Dashboard; commands: Commands }) {
  const version = dashboard.snapshot?.update.ready;
  if (!version) return null;
  const applying = dashboard.busy === "update-apply";
  return (
    <div className="banner">
      <span>Update v{version} is downloaded and verified.</span>
      <button
        type="button"
        className="button"
        disabled={applying}
        onClick={() => void dashboard.run("status", "update-apply", () => commands.applyUpdate())}
      >
        {applying ? "Restarting…" : "Restart to update"}
      </button>
    </div>
  );
}
