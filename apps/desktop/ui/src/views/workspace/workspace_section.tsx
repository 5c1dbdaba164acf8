import type { Commands } from "../../bridge";
import type { Dashboard } from "../../controller/use_dashboard";
import type { WorkspaceView } from "../../model/records";
import { countWords } from "../../text";
import { SubscriptionLine } from "./subscription_line";
import { TeamManagement } from "./team_management";
import { WorkspaceChoices } from "./workspace_choices";

interface SectionProps {
  dashboard: Dashboard;
  commands: Commands;
}

/** The current workspace with its billing and team, and the other workspaces to choose from. */
export function WorkspaceSection({ dashboard, commands }: SectionProps) {
  const { snapshot, errors } = dashboard;
  if (!snapshot?.account.user) {
    return (
      <section className="section">
        <h2>Workspace</h2>
        <p className="muted">Sign in to synchronize your agents.</p>
      </section>
    );
  }
  const { current, memberships } = snapshot.workspace;
  const teamAdmin = current !== null && current.teamId !== null && current.admin;
  return (
    <section className="section">
      <h2>Workspace</h2>
      {current !== null && <Current workspace={current} dashboard={dashboard} commands={commands} />}
      {teamAdmin && <TeamManagement key={current.id} workspaceId={current.id} commands={commands} />}
      <WorkspaceChoices
        dashboard={dashboard}
        commands={commands}
        workspaces={memberships.filter((workspace) => workspace.id !== current?.id)}
        createInTeam={teamAdmin ? (current.teamId ?? undefined) : undefined}
      />
      {errors.workspace && (
        <p className="error-line" role="alert">
          {errors.workspace}
        </p>
      )}
    </section>
  );
}

function Current({ workspace, dashboard, commands }: SectionProps & { workspace: WorkspaceView }) {
  const { busy, run } = dashboard;
  const team = workspace.teamId !== null;
  return (
    <>
      <div className="row">
        <span className="row-main">
          {`${workspace.name} · ${countWords(workspace.memberCount, "member")}`}
        </span>
        {team && (
          <button
            type="button"
            className="link danger"
            disabled={busy !== null}
            onClick={() => void run("workspace", "workspace-leave", () => commands.leaveWorkspace(workspace.id))}
          >
            Leave
          </button>
        )}
      </div>
      {!team ? (
        <p className="muted">Your personal workspace uses your individual subscription.</p>
      ) : (
        workspace.billing !== null && (
          <SubscriptionLine
            label="Team subscription"
            billing={workspace.billing}
            disabled={busy !== null}
            onManage={
              workspace.admin
                ? () => void run("workspace", "workspace-billing", () => commands.openBilling(workspace.id))
                : undefined
            }
          />
        )
      )}
    </>
  );
}
