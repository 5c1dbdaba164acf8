import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import type { WorkspaceView } from "../../model/records";
import { NameForm } from "./name_form";

interface WorkspaceChoicesProps {
  dashboard: Pick<Dashboard, "busy" | "run">;
  commands: Commands;
  /** The workspaces to offer, the current one left out. */
  workspaces: WorkspaceView[];
  /** The team a new workspace would belong to; without one there is no create form. */
  createInTeam?: string;
}

/** The other workspaces to switch to, creating one in the team, and refreshing the list. */
export function WorkspaceChoices({ dashboard, commands, workspaces, createInTeam }: WorkspaceChoicesProps) {
  const { busy, run } = dashboard;
  const idle = busy === null;
  return (
    <>
      {workspaces.map((workspace) => (
        <div className="row" key={workspace.id}>
          <span className="row-main">{workspace.name}</span>
          <button
            type="button"
            className="link"
            disabled={!idle}
            onClick={() =>
              void run("workspace", "workspace-select", () => commands.selectWorkspace(workspace.id))
            }
          >
            Select
          </button>
        </div>
      ))}
      {createInTeam !== undefined && (
        <NameForm
          placeholder="New workspace name"
          submitLabel={busy === "workspace-create" ? "Creating…" : "Create workspace"}
          disabled={!idle}
          onSubmit={(name) =>
            run("workspace", "workspace-create", () => commands.createWorkspace(createInTeam, name))
          }
        />
      )}
      <p className="muted note">
        Joining a team? Accept its invitation and ask an admin to add you to a workspace, then{" "}
        <button
          type="button"
          className="link"
          disabled={!idle}
          onClick={() => void run("workspace", "workspace-refresh", () => commands.refreshMemberships())}
        >
          refresh workspaces
        </button>
        .
      </p>
    </>
  );
}
