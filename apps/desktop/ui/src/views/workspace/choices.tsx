import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import type { WorkspaceView } from "../../model/records";

/** Workspaces the user can switch to, and a way to look again after joining a team. */
export function WorkspaceChoices({
  dashboard,
  commands,
  workspaces,
}: {
  dashboard: Dashboard;
  commands: Commands;
  workspaces: WorkspaceView[];
}) {
  const acting = dashboard.busy !== null;
  return (
    <div className="choices">
      {workspaces.length > 0 && (
        <ul className="rows">
          {workspaces.map((workspace) => (
            <li key={workspace.id} className="row">
              <span>{workspace.name}</span>
              <button
                type="button"
                className="link"
                disabled={acting}
                onClick={() =>
                  void dashboard.run("workspace", "workspace-select", () =>
                    commands.selectWorkspace(workspace.id),
                  )
                }
              >
                Select
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="muted">
        Joining a team? Accept its invitation and ask an admin to add you to a workspace, then{" "}
        <button
          type="button"
          className="link"
          disabled={acting}
          onClick={() =>
            void dashboard.run("workspace", "workspace-refresh", () => commands.refreshMemberships())
          }
        >
          refresh workspaces
        </button>
        .
      </p>
    </div>
  );
}
